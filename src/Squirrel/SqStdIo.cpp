// The blob and io libraries: byte streams in memory and in files, read and written as numbers
// and blobs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Squirrel/SqStdLib.h"

namespace Squirrel {

namespace {

using Args = const SqValue*;

// What blob and file have in common.
class CStream
{
public:
	// The destructor is virtual so that ReleaseStream can delete a CBlob or a CFile through a
	// CStream pointer.
	virtual ~CStream() = default;
	virtual size_t Read(void* pBuffer, size_t size) = 0;
	virtual size_t Write(const void* pData, size_t size) = 0;
	// origin is 'b', 'c' or 'e' for the start, the current position or the end; both streams treat
	// any other value as 'b'.
	virtual bool Seek(int64_t offset, int origin) = 0;
	virtual int64_t Tell() = 0;
	virtual int64_t Length() = 0;
	virtual bool Eos() = 0;
	virtual bool Flush() = 0;
	// Returns false for a CFile whose handle is gone, as after Close; StreamOf refuses such
	// streams.
	virtual bool IsOpen() const { return true; }
	// Only written to: never read, sought, measured or closed by scripts.
	virtual bool IsWriteOnly() const { return false; }
};

// A growable byte array with a cursor. Reads stop at its end, writes past the end extend it, and
// seeks stay between 0 and its length.
class CBlob : public CStream
{
public:
	explicit CBlob(size_t size) : m_Data(size, 0) {}
	size_t Read(void* pBuffer, size_t size) override
	{
		// The position may equal the size, which reads zero bytes; the guard keeps the subtraction
		// from wrapping.
		size_t count = m_Position < m_Data.size() ? std::min(size, m_Data.size() - m_Position) : 0;
		if (count)
			std::memcpy(pBuffer, m_Data.data() + m_Position, count);
		m_Position += count;
		return count;
	}
	size_t Write(const void* pData, size_t size) override
	{
		// When a write would end past MAX_SIZE, the whole write is refused and returns 0; no part
		// of it is written.
		if (m_Position + size > MAX_SIZE)
			return 0;
		if (m_Position + size > m_Data.size())
			m_Data.resize(m_Position + size);
		if (size)
			std::memcpy(m_Data.data() + m_Position, pData, size);
		m_Position += size;
		return size;
	}
	bool Seek(int64_t offset, int origin) override
	{
		// For a 10-byte blob positioned at 4, seek(-2, 'e') goes to 8, while seek(7, 'c') fails
		// because 11 lies past the end. Seeking exactly to the end is allowed.
		int64_t base = origin == 'c' ? static_cast<int64_t>(m_Position) : origin == 'e' ? static_cast<int64_t>(m_Data.size()) : 0;
		int64_t target = base + offset;
		if (target < 0 || target > static_cast<int64_t>(m_Data.size()))
			return false;
		m_Position = static_cast<size_t>(target);
		return true;
	}
	int64_t Tell() override { return static_cast<int64_t>(m_Position); }
	int64_t Length() override { return static_cast<int64_t>(m_Data.size()); }
	bool Eos() override { return m_Position >= m_Data.size(); }
	bool Flush() override { return true; }

	// A blob never grows past this: a script cannot take all the memory in one call.
	static constexpr size_t MAX_SIZE = 64u << 20;
	// Counted against the memory limit like the other values: past it a write or resize fails
	// with "out of memory".
	SqList<uint8_t> m_Data;
	// Stays between 0 and the size of m_Data: Seek and resize keep it there, and Read and Write
	// move it only within data that exists or that they have just added.
	size_t m_Position = 0;
};

// Wraps a C FILE. A handle it does not own is never passed to fclose, and after Close every method
// returns a failure or end value without touching a file.
class CFile : public CStream
{
public:
	CFile(FILE* pFile, bool bOwned, bool bWriteOnly = false) : m_pFile(pFile), m_bOwned(bOwned), m_bWriteOnly(bWriteOnly) {}
	~CFile() override { Close(); }
	void Close()
	{
		if (m_pFile && m_bOwned)
			std::fclose(m_pFile);
		m_pFile = nullptr;
	}
	size_t Read(void* pBuffer, size_t size) override { return m_pFile && size ? std::fread(pBuffer, 1, size, m_pFile) : 0; }
	size_t Write(const void* pData, size_t size) override { return m_pFile && size ? std::fwrite(pData, 1, size, m_pFile) : 0; }
	bool Seek(int64_t offset, int origin) override
	{
		return m_pFile && std::fseek(m_pFile, static_cast<long>(offset), origin == 'c' ? SEEK_CUR : origin == 'e' ? SEEK_END : SEEK_SET) == 0;
	}
	int64_t Tell() override { return m_pFile ? static_cast<int64_t>(std::ftell(m_pFile)) : -1; }
	// Measures the length by seeking to the end and back, so the read position is unchanged
	// afterwards.
	int64_t Length() override
	{
		if (!m_pFile)
			return 0;
		long position = std::ftell(m_pFile);
		std::fseek(m_pFile, 0, SEEK_END);
		long length = std::ftell(m_pFile);
		std::fseek(m_pFile, position, SEEK_SET);
		return length;
	}
	// Peeks one byte with fgetc and puts it back, so the end is seen before a read fails, not only
	// after one.
	bool Eos() override
	{
		if (!m_pFile)
			return true;
		int c = std::fgetc(m_pFile);
		if (c == EOF)
			return true;
		std::ungetc(c, m_pFile);
		return false;
	}
	bool Flush() override { return m_pFile && std::fflush(m_pFile) == 0; }
	bool IsOpen() const override { return m_pFile != nullptr; }
	bool IsWriteOnly() const override { return m_bWriteOnly; }

	FILE* m_pFile;
	bool m_bOwned;
	bool m_bWriteOnly;
};

// The tags of the two classes.
const char g_BlobTag = 0;
// Both tags hold 0; only their addresses are used, each as the type tag of its class in
// NewStreamClass.
const char g_FileTag = 0;

// The release hook of every blob and file instance; StreamIn also uses its address to recognise
// them.
void ReleaseStream(void* p)
{
	delete static_cast<CStream*>(p);
}

// The stream an instance holds, by its release hook: tags can be inherited by instances whose
// constructor put something else there.
CStream* StreamIn(const SqValue& value)
{
	// Returns null for a non-instance, an empty instance, or one set up by another hook. It calls
	// no Fail, so each caller chooses its own message.
	if (value.m_Type != SqType::Instance)
		return nullptr;
	SqInstance* pInstance = value.As<SqInstance>();
	return pInstance->m_pUser && pInstance->m_pfnRelease == ReleaseStream ? static_cast<CStream*>(pInstance->m_pUser) : nullptr;
}

// Like StreamIn, but it calls Fail with the reason and also rejects a closed file. writen,
// writeblob and flush use it directly, so they still work on write-only streams.
CStream* StreamOf(SqVM& vm, const SqValue& self)
{
	CStream* pStream = StreamIn(self);
	if (!pStream)
	{
		vm.Fail("the object is not a stream");
		return nullptr;
	}
	if (!pStream->IsOpen())
	{
		vm.Fail("the file is closed");
		return nullptr;
	}
	return pStream;
}

// A stream for anything but writing: refused with the reason on a write-only one.
CStream* FullStreamOf(SqVM& vm, const SqValue& self, const char* szRefused)
{
	// len, tell, eos, seek, readn, readblob and close go through this, so a write-only stdout
	// refuses them with szRefused.
	CStream* pStream = StreamOf(vm, self);
	if (pStream && pStream->IsWriteOnly())
	{
		vm.Fail(szRefused);
		return nullptr;
	}
	return pStream;
}

// dynamic_cast tells a blob apart from a file among the streams; anything else fails with the same
// message.
CBlob* BlobOf(SqVM& vm, const SqValue& value)
{
	CBlob* pBlob = dynamic_cast<CBlob*>(StreamIn(value));
	if (!pBlob)
		vm.Fail("a blob is expected");
	return pBlob;
}

// A constructor gives a stream to a new instance only: not to another value, nor in place of
// what an instance holds.
bool IsNewInstance(SqVM& vm, const SqValue& value)
{
	// pArgs[0] of a constructor must pass this check before a stream is attached, so calling the
	// constructor again on a live blob or file is refused.
	return (value.m_Type == SqType::Instance && !value.As<SqInstance>()->m_pUser) || vm.Fail("the object is not a new instance");
}

// The methods both classes share.
void AddStreamMethods(SqVM& vm, SqValue& cls)
{
	auto add = [&](const char* szName, SqNativeFunction function) {
		vm.AddClassMember(cls, vm.Intern(szName), SqValue(new SqNativeClosure(szName, std::move(function))), false, nullptr);
	};
	add("len", [](SqVM& v, Args pArgs, int, SqValue& result) {
		// On a file, len seeks to the end and back; on a blob it is the total byte count, not the
		// bytes left after the cursor.
		CStream* pStream = FullStreamOf(v, pArgs[0], "the stream cannot seek");
		if (!pStream)
			return false;
		result = SqValue::Int(pStream->Length());
		return true;
	});
	add("tell", [](SqVM& v, Args pArgs, int, SqValue& result) {
		CStream* pStream = FullStreamOf(v, pArgs[0], "the stream cannot seek");
		if (!pStream)
			return false;
		result = SqValue::Int(pStream->Tell());
		return true;
	});
	add("eos", [](SqVM& v, Args pArgs, int, SqValue& result) {
		CStream* pStream = FullStreamOf(v, pArgs[0], "the stream cannot be read");
		if (!pStream)
			return false;
		// A value at the end, null elsewhere.
		result = pStream->Eos() ? SqValue::Bool(true) : SqValue();
		return true;
	});
	// A value when the stream is flushed, null when it could not be.
	add("flush", [](SqVM& v, Args pArgs, int, SqValue& result) {
		CStream* pStream = StreamOf(v, pArgs[0]);
		if (!pStream)
			return false;
		result = pStream->Flush() ? SqValue::Bool(true) : SqValue();
		return true;
	});
	add("seek", [](SqVM& v, Args pArgs, int iCount, SqValue&) {
		CStream* pStream = FullStreamOf(v, pArgs[0], "the stream cannot seek");
		if (!pStream)
			return false;
		if (iCount < 2 || pArgs[1].m_Type != SqType::Integer)
			return v.Fail("seek needs an offset");
		// Without an integer third argument the origin is 'b'; an integer origin other than 'b',
		// 'c' or 'e' fails.
		int origin = iCount > 2 && pArgs[2].m_Type == SqType::Integer ? static_cast<int>(pArgs[2].u.i) : 'b';
		if (origin != 'b' && origin != 'c' && origin != 'e')
			return v.Fail("invalid origin");
		return pStream->Seek(pArgs[1].u.i, origin) || v.Fail("seek failed");
	});
	add("readn", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		CStream* pStream = FullStreamOf(v, pArgs[0], "the stream cannot be read");
		if (!pStream)
			return false;
		if (iCount < 2 || pArgs[1].m_Type != SqType::Integer)
			return v.Fail("readn needs a type");
		// value is zeroed, filled with size raw bytes in host byte order, and then read through
		// the member for the type code. 'c' and 's' sign-extend while 'b' and 'w' do not, so a
		// byte 0xFF reads as -1 with 'c' and as 255 with 'b'.
		union
		{
			int64_t l;
			int32_t i;
			int16_t s;
			uint16_t w;
			int8_t c;
			uint8_t b;
			float f;
			double d;
		} value{};
		size_t size;
		switch (pArgs[1].u.i)
		{
		case 'l': size = 8; break;
		case 'i': size = 4; break;
		case 's':
		case 'w': size = 2; break;
		case 'c':
		case 'b': size = 1; break;
		case 'f': size = 4; break;
		case 'd': size = 8; break;
		default: return v.Fail("invalid type");
		}
		// A short read fails, but the bytes it did read stay consumed.
		if (pStream->Read(&value, size) != size)
			return v.Fail("io error");
		switch (pArgs[1].u.i)
		{
		case 'l': result = SqValue::Int(value.l); break;
		case 'i': result = SqValue::Int(value.i); break;
		case 's': result = SqValue::Int(value.s); break;
		case 'w': result = SqValue::Int(value.w); break;
		case 'c': result = SqValue::Int(value.c); break;
		case 'b': result = SqValue::Int(value.b); break;
		case 'f': result = SqValue::Float(value.f); break;
		// 'd' reads eight bytes and narrows the double to float before storing it.
		default: result = SqValue::Float(static_cast<float>(value.d)); break;
		}
		return true;
	});
	add("writen", [](SqVM& v, Args pArgs, int iCount, SqValue&) {
		CStream* pStream = StreamOf(v, pArgs[0]);
		if (!pStream)
			return false;
		if (iCount < 3 || !pArgs[1].IsNumber() || pArgs[2].m_Type != SqType::Integer)
			return v.Fail("writen needs a number and a type");
		// Both views of the number are prepared first: integer codes use l, with floats converted
		// by SqFloatToInteger, and 'f' and 'd' use d.
		int64_t l = pArgs[1].m_Type == SqType::Integer ? pArgs[1].u.i : SqFloatToInteger(pArgs[1].u.f);
		double d = pArgs[1].m_Type == SqType::Integer ? static_cast<double>(pArgs[1].u.i) : static_cast<double>(pArgs[1].u.f);
		uint8_t bytes[8];
		size_t size;
		switch (pArgs[2].u.i)
		{
		case 'l': size = 8; std::memcpy(bytes, &l, 8); break;
		// Integer codes keep the low bits in host byte order, so writen(300, 'b') writes 44, and
		// 's' and 'w' write the same two bytes.
		case 'i': { int32_t x = static_cast<int32_t>(l); size = 4; std::memcpy(bytes, &x, 4); break; }
		case 's':
		case 'w': { uint16_t x = static_cast<uint16_t>(l); size = 2; std::memcpy(bytes, &x, 2); break; }
		case 'c':
		case 'b': bytes[0] = static_cast<uint8_t>(l); size = 1; break;
		case 'f': { float x = static_cast<float>(d); size = 4; std::memcpy(bytes, &x, 4); break; }
		case 'd': size = 8; std::memcpy(bytes, &d, 8); break;
		default: return v.Fail("invalid type");
		}
		return pStream->Write(bytes, size) == size || v.Fail("io error");
	});
	add("readblob", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		CStream* pStream = FullStreamOf(v, pArgs[0], "the stream cannot be read");
		if (!pStream)
			return false;
		// The size is capped at MAX_SIZE before a buffer of that size is allocated.
		if (iCount < 2 || pArgs[1].m_Type != SqType::Integer || pArgs[1].u.i < 0 || static_cast<uint64_t>(pArgs[1].u.i) > CBlob::MAX_SIZE)
			return v.Fail("invalid size");
		SqList<uint8_t> data(static_cast<size_t>(pArgs[1].u.i));
		size_t count = pStream->Read(data.data(), data.size());
		// Reading 0 bytes for a nonzero request is an error. Fewer bytes than asked give a shorter
		// blob, and a request of 0 gives an empty one.
		if (count == 0 && !data.empty())
			return v.Fail("no data left to read");
		data.resize(count);
		data.shrink_to_fit();
		SqValue blobClass;
		// The blob is made by calling whatever the root table holds as 'blob', with the root as
		// this. BlobOf then checks that the result holds a CBlob before its data is replaced.
		if (!v.GetRoot()->Get(v.Intern("blob"), blobClass))
			return v.Fail("the blob class is missing");
		if (!v.CallFunction(blobClass, SqValue(v.GetRoot()), nullptr, 0, result))
			return false;
		CBlob* pBlob = BlobOf(v, result);
		if (!pBlob)
			return false;
		pBlob->m_Data = std::move(data);
		return true;
	});
	add("writeblob", [](SqVM& v, Args pArgs, int iCount, SqValue&) {
		CStream* pStream = StreamOf(v, pArgs[0]);
		if (!pStream)
			return false;
		CBlob* pSource = iCount > 1 ? BlobOf(v, pArgs[1]) : nullptr;
		if (!pSource)
			return false;
		// A blob written into itself may move its bytes while they are read: it writes a copy.
		SqList<uint8_t> copy;
		if (pSource == pStream)
			copy = pSource->m_Data;
		const SqList<uint8_t>& data = pSource == pStream ? copy : pSource->m_Data;
		return pStream->Write(data.data(), data.size()) == data.size() || v.Fail("io error");
	});
}

// Returns a bare class carrying pTag; the callers add its methods and bind it to a global.
SqValue NewStreamClass(SqVM& vm, const void* pTag)
{
	SqClass* pClass = new SqClass();
	pClass->m_pTypeTag = pTag;
	return SqValue(pClass);
}

// Reverses the four bytes, so 0x11223344 becomes 0x44332211.
uint32_t Swap4(uint32_t x)
{
	return (x >> 24) | ((x >> 8) & 0xFF00) | ((x << 8) & 0xFF0000) | (x << 24);
}

}

// Makes an instance by calling blobClass with a null this and copies size bytes from pData into
// it. out is set only on success, and sizes over MAX_SIZE fail before the call.
bool NewBlob(SqVM& vm, const SqValue& blobClass, const void* pData, size_t size, SqValue& out)
{
	if (size > CBlob::MAX_SIZE)
		return vm.Fail("invalid blob size");
	SqValue instance;
	if (!vm.CallFunction(blobClass, SqValue(), nullptr, 0, instance))
		return false;
	CBlob* pBlob = BlobOf(vm, instance);
	if (!pBlob)
		return false;
	pBlob->m_Data.assign(static_cast<const uint8_t*>(pData), static_cast<const uint8_t*>(pData) + size);
	out = std::move(instance);
	return true;
}

// Returns the byte list of a blob instance, or nullptr for any other value, without calling Fail.
const SqList<uint8_t>* BlobBytes(const SqValue& value)
{
	CBlob* pBlob = dynamic_cast<CBlob*>(StreamIn(value));
	return pBlob ? &pBlob->m_Data : nullptr;
}

// Creates the blob class with the shared stream methods plus resize, byte swapping and indexing,
// binds it to 'blob', and adds the global float and byte-swap helpers.
void RegisterBlobLib(SqVM& vm)
{
	SqValue cls = NewStreamClass(vm, &g_BlobTag);
	AddStreamMethods(vm, cls);
	auto add = [&](const char* szName, SqNativeFunction function) {
		vm.AddClassMember(cls, vm.Intern(szName), SqValue(new SqNativeClosure(szName, std::move(function))), false, nullptr);
	};
	add("constructor", [](SqVM& v, Args pArgs, int iCount, SqValue&) {
		// A missing or non-integer size gives an empty blob; a negative or oversized one fails
		// before the instance is touched.
		int64_t size = iCount > 1 && pArgs[1].m_Type == SqType::Integer ? pArgs[1].u.i : 0;
		if (size < 0 || static_cast<uint64_t>(size) > CBlob::MAX_SIZE)
			return v.Fail("invalid blob size");
		if (!IsNewInstance(v, pArgs[0]))
			return false;
		SqInstance* pInstance = pArgs[0].As<SqInstance>();
		pInstance->m_pUser = new CBlob(static_cast<size_t>(size));
		pInstance->m_pfnRelease = ReleaseStream;
		return true;
	});
	add("resize", [](SqVM& v, Args pArgs, int iCount, SqValue&) {
		CBlob* pBlob = BlobOf(v, pArgs[0]);
		if (!pBlob)
			return false;
		if (iCount < 2 || pArgs[1].m_Type != SqType::Integer || pArgs[1].u.i < 0 || static_cast<uint64_t>(pArgs[1].u.i) > CBlob::MAX_SIZE)
			return v.Fail("invalid size");
		pBlob->m_Data.resize(static_cast<size_t>(pArgs[1].u.i));
		// Shrinking pulls the cursor back to the new end, so it never lies past the data.
		if (pBlob->m_Position > pBlob->m_Data.size())
			pBlob->m_Position = pBlob->m_Data.size();
		return true;
	});
	auto swap = [](size_t width) {
		return [width](SqVM& v, Args pArgs, int, SqValue&) {
			CBlob* pBlob = BlobOf(v, pArgs[0]);
			if (!pBlob)
				return false;
			// Reverses each whole group of width bytes in place, leaving a shorter trailing part
			// unchanged, so swap4 on 6 bytes changes only bytes 0 to 3.
			for (size_t i = 0; i + width <= pBlob->m_Data.size(); i += width)
				std::reverse(pBlob->m_Data.begin() + static_cast<long>(i), pBlob->m_Data.begin() + static_cast<long>(i + width));
			return true;
		};
	};
	add("swap2", swap(2));
	add("swap4", swap(4));
	// blob[i] reads and writes one byte.
	add("_get", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		CBlob* pBlob = BlobOf(v, pArgs[0]);
		if (!pBlob)
			return false;
		if (iCount < 2 || pArgs[1].m_Type != SqType::Integer || pArgs[1].u.i < 0 || static_cast<uint64_t>(pArgs[1].u.i) >= pBlob->m_Data.size())
			return v.Fail("index out of range");
		result = SqValue::Int(pBlob->m_Data[static_cast<size_t>(pArgs[1].u.i)]);
		return true;
	});
	add("_set", [](SqVM& v, Args pArgs, int iCount, SqValue&) {
		CBlob* pBlob = BlobOf(v, pArgs[0]);
		if (!pBlob)
			return false;
		if (iCount < 3 || pArgs[1].m_Type != SqType::Integer || pArgs[1].u.i < 0 || static_cast<uint64_t>(pArgs[1].u.i) >= pBlob->m_Data.size() ||
			pArgs[2].m_Type != SqType::Integer)
			return v.Fail("index out of range");
		// Stores the low eight bits, so b[0] = 300 stores 44 and b[0] = -1 stores 255.
		pBlob->m_Data[static_cast<size_t>(pArgs[1].u.i)] = static_cast<uint8_t>(pArgs[2].u.i);
		return true;
	});
	add("_typeof", [](SqVM& v, Args, int, SqValue& result) {
		result = v.Intern("blob");
		return true;
	});
	vm.SetGlobal("blob", cls);
	// Returns the float's bit pattern as a signed 32-bit integer; casti2f does the reverse with
	// the integer's low 32 bits.
	vm.RegisterNative(vm.GetRoot(), "castf2i", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		if (iCount < 2 || pArgs[1].m_Type != SqType::Float)
			return v.Fail("a float is expected");
		int32_t bits;
		std::memcpy(&bits, &pArgs[1].u.f, 4);
		result = SqValue::Int(bits);
		return true;
	});
	vm.RegisterNative(vm.GetRoot(), "casti2f", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		if (iCount < 2 || pArgs[1].m_Type != SqType::Integer)
			return v.Fail("an integer is expected");
		int32_t bits = static_cast<int32_t>(pArgs[1].u.i);
		float f;
		std::memcpy(&f, &bits, 4);
		result = SqValue::Float(f);
		return true;
	});
	vm.RegisterNative(vm.GetRoot(), "swap2", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		if (iCount < 2 || pArgs[1].m_Type != SqType::Integer)
			return v.Fail("an integer is expected");
		uint16_t x = static_cast<uint16_t>(pArgs[1].u.i);
		// Swaps the two low bytes and sign-extends the result, so swap2(0x0080) gives 0x8000,
		// which is -32768.
		result = SqValue::Int(static_cast<int16_t>(static_cast<uint16_t>((x >> 8) | (x << 8))));
		return true;
	});
	vm.RegisterNative(vm.GetRoot(), "swap4", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		if (iCount < 2 || pArgs[1].m_Type != SqType::Integer)
			return v.Fail("an integer is expected");
		result = SqValue::Int(static_cast<int32_t>(Swap4(static_cast<uint32_t>(pArgs[1].u.i))));
		return true;
	});
	vm.RegisterNative(vm.GetRoot(), "swapfloat", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		if (iCount < 2 || pArgs[1].m_Type != SqType::Float)
			return v.Fail("a float is expected");
		uint32_t bits;
		std::memcpy(&bits, &pArgs[1].u.f, 4);
		// Byte-swaps the float's four-byte bit pattern and reinterprets the result as a float.
		bits = Swap4(bits);
		float f;
		std::memcpy(&f, &bits, 4);
		result = SqValue::Float(f);
		return true;
	});

}

namespace {
// Compiled functions in a file: a tag, then each function with its nested ones. Only this build
// reads what it wrote, as its instructions may differ from another's.
const char BYTECODE_TAG[8] = {'\x7f', 'S', 'Q', 'B', 'C', '0', '0', '1'};

// Serializes a function prototype into m_strData: each number as 8 bytes in host byte order, and
// text as its length followed by its bytes. The field order in Proto is the file format, so
// CReader::Proto must read the fields in the same order.
class CWriter
{
public:
	void Int(int64_t value) { Bytes(&value, sizeof(value)); }
	void Text(const std::string& strText)
	{
		Int(static_cast<int64_t>(strText.size()));
		Bytes(strText.data(), strText.size());
	}
	void Bytes(const void* pData, size_t size) { m_strData.append(static_cast<const char*>(pData), size); }
	// False with the reason when the function holds something a file cannot keep.
	bool Proto(const SqFuncProto* pProto, std::string& strError)
	{
		Int(static_cast<int64_t>(pProto->m_Code.size()));
		Bytes(pProto->m_Code.data(), pProto->m_Code.size() * sizeof(uint32_t));
		Int(static_cast<int64_t>(pProto->m_Constants.size()));
		for (const SqValue& constant : pProto->m_Constants)
		{
			// Each constant is written as its type code followed by its payload: nothing for null,
			// 8 bytes for integers and bools, the raw float, or text for strings.
			Int(static_cast<int64_t>(constant.m_Type));
			switch (constant.m_Type)
			{
			case SqType::Null: break;
			case SqType::Integer:
			case SqType::Bool: Int(constant.u.i); break;
			case SqType::Float: Bytes(&constant.u.f, sizeof(constant.u.f)); break;
			case SqType::String: Text(constant.As<SqString>()->m_strText); break;
			default: strError = "a constant of type '" + std::string(TypeName(constant.m_Type)) + "' cannot be written"; return false;
			}
		}
		// Nested functions are written recursively in place, right after the constants, so a file
		// holds one tree in depth-first order.
		Int(static_cast<int64_t>(pProto->m_Functions.size()));
		for (const SqValue& function : pProto->m_Functions)
			if (!Proto(function.As<SqFuncProto>(), strError))
				return false;
		Int(static_cast<int64_t>(pProto->m_Outers.size()));
		for (const SqFuncProto::tOuterInfo& outer : pProto->m_Outers)
		{
			Int(outer.m_bFromStack);
			Int(outer.m_usIndex);
		}
		Int(static_cast<int64_t>(pProto->m_Lines.size()));
		for (const SqFuncProto::tLineInfo& line : pProto->m_Lines)
		{
			Int(line.m_uiPc);
			Int(line.m_iLine);
		}
		Text(pProto->m_strName);
		Text(pProto->m_strSource);
		Int(static_cast<int64_t>(pProto->m_ParameterNames.size()));
		for (const std::string& strName : pProto->m_ParameterNames)
			Text(strName);
		Int(static_cast<int64_t>(pProto->m_LocalInfos.size()));
		for (const SqFuncProto::tLocalInfo& local : pProto->m_LocalInfos)
		{
			Text(local.m_strName);
			Int(local.m_iRegister);
			Int(local.m_uiStart);
			Int(local.m_uiEnd);
		}
		Int(pProto->m_iParameters);
		Int(pProto->m_iDefaults);
		Int(pProto->m_bVarArgs);
		Int(pProto->m_bGenerator);
		Int(pProto->m_iStackSize);
		return true;
	}
	std::string m_strData;
};

// Reads back what CWriter wrote, checking every length against the bytes left, and returns false
// on any shortfall or unknown constant type. String constants are interned in m_VM. m_strData is
// held by reference, so the string must outlive the reader.
class CReader
{
public:
	CReader(SqVM& vm, const std::string& strData) : m_VM(vm), m_strData(strData) {}
	bool Int(int64_t& value) { return Bytes(&value, sizeof(value)); }
	bool Count(size_t& count)
	{
		int64_t value;
		// No list is longer than the bytes left.
		if (!Int(value) || value < 0 || static_cast<uint64_t>(value) > m_strData.size() - m_Position)
			return false;
		count = static_cast<size_t>(value);
		return true;
	}
	bool Text(std::string& strText)
	{
		size_t size;
		if (!Count(size))
			return false;
		strText.assign(m_strData, m_Position, size);
		m_Position += size;
		return true;
	}
	bool Bytes(void* pBuffer, size_t size)
	{
		// Comparing with the bytes left, instead of adding size to the position, keeps a huge size
		// from wrapping.
		if (m_strData.size() - m_Position < size)
			return false;
		std::memcpy(pBuffer, m_strData.data() + m_Position, size);
		m_Position += size;
		return true;
	}
	// Reads an 8-byte number and casts it to the field's type, matching CWriter's widening of each
	// field to int64_t.
	template<typename T> bool Narrow(T& out)
	{
		int64_t value;
		if (!Int(value))
			return false;
		out = static_cast<T>(value);
		return true;
	}
	bool Proto(SqValue& result, int iDepth = 0)
	{
		// Nesting deeper than 200 functions is refused, which bounds the recursion a damaged file
		// can cause.
		if (iDepth > 200)
			return false;
		SqFuncProto* pProto = new SqFuncProto();
		// result takes the proto before any field is read, so each early return leaves the partly
		// read proto in result.
		result = SqValue(pProto);
		size_t count;
		if (!Count(count))
			return false;
		pProto->m_Code.resize(count);
		// Count bounds the instruction count by the bytes left, so the resize stays proportional
		// to the file before Bytes checks for the full 4 bytes per instruction.
		if (!Bytes(pProto->m_Code.data(), count * sizeof(uint32_t)) || !Count(count))
			return false;
		for (size_t i = 0; i < count; ++i)
		{
			int64_t type;
			if (!Int(type))
				return false;
			SqValue constant;
			switch (static_cast<SqType>(type))
			{
			case SqType::Null: break;
			case SqType::Integer:
			case SqType::Bool:
			{
				int64_t value;
				if (!Int(value))
					return false;
				constant = static_cast<SqType>(type) == SqType::Bool ? SqValue::Bool(value != 0) : SqValue::Int(value);
				break;
			}
			case SqType::Float:
			{
				float value;
				if (!Bytes(&value, sizeof(value)))
					return false;
				constant = SqValue::Float(value);
				break;
			}
			case SqType::String:
			{
				std::string strText;
				if (!Text(strText))
					return false;
				constant = m_VM.Intern(std::move(strText));
				break;
			}
			default: return false;
			}
			pProto->m_Constants.push_back(std::move(constant));
		}
		if (!Count(count))
			return false;
		for (size_t i = 0; i < count; ++i)
		{
			SqValue function;
			if (!Proto(function, iDepth + 1))
				return false;
			pProto->m_Functions.push_back(std::move(function));
		}
		if (!Count(count))
			return false;
		pProto->m_Outers.resize(count);
		for (SqFuncProto::tOuterInfo& outer : pProto->m_Outers)
			if (!Narrow(outer.m_bFromStack) || !Narrow(outer.m_usIndex))
				return false;
		if (!Count(count))
			return false;
		pProto->m_Lines.resize(count);
		for (SqFuncProto::tLineInfo& line : pProto->m_Lines)
			if (!Narrow(line.m_uiPc) || !Narrow(line.m_iLine))
				return false;
		if (!Text(pProto->m_strName) || !Text(pProto->m_strSource) || !Count(count))
			return false;
		pProto->m_ParameterNames.resize(count);
		for (std::string& strName : pProto->m_ParameterNames)
			if (!Text(strName))
				return false;
		if (!Count(count))
			return false;
		pProto->m_LocalInfos.resize(count);
		for (SqFuncProto::tLocalInfo& local : pProto->m_LocalInfos)
			if (!Text(local.m_strName) || !Narrow(local.m_iRegister) || !Narrow(local.m_uiStart) || !Narrow(local.m_uiEnd))
				return false;
		return Narrow(pProto->m_iParameters) && Narrow(pProto->m_iDefaults) && Narrow(pProto->m_bVarArgs) && Narrow(pProto->m_bGenerator) &&
			   Narrow(pProto->m_iStackSize);
	}
	// load requires this after Proto, so trailing bytes mark a file as damaged.
	bool AtEnd() const { return m_Position == m_strData.size(); }

private:
	SqVM& m_VM;
	const std::string& m_strData;
	size_t m_Position = 0;
};

// Compares the first bytes of the data with BYTECODE_TAG; any other content is treated as source
// text.
bool IsBytecode(const std::string& strData)
{
	return strData.size() >= sizeof(BYTECODE_TAG) && std::memcmp(strData.data(), BYTECODE_TAG, sizeof(BYTECODE_TAG)) == 0;
}

}

// Creates the file class and the standard streams. With bFiles false the constructor fails, stdout
// and stderr are write-only, and stdin, loadfile, writeclosuretofile and dofile are not
// registered.
void RegisterIoLib(SqVM& vm, bool bFiles)
{
	SqValue cls = NewStreamClass(vm, &g_FileTag);
	AddStreamMethods(vm, cls);
	auto add = [&](const char* szName, SqNativeFunction function) {
		vm.AddClassMember(cls, vm.Intern(szName), SqValue(new SqNativeClosure(szName, std::move(function))), false, nullptr);
	};
	add("constructor", [bFiles](SqVM& v, Args pArgs, int iCount, SqValue&) {
		if (!bFiles)
			return v.Fail("files cannot be opened here");
		if (!IsNewInstance(v, pArgs[0]))
			return false;
		if (iCount < 3 || pArgs[1].m_Type != SqType::String || pArgs[2].m_Type != SqType::String)
			return v.Fail("file(path, mode) needs two strings");
		const std::string& strMode = pArgs[2].As<SqString>()->m_strText;
		// The mode must start with 'r', 'w' or 'a' and use only r, w, a, b and '+', so 'rb+' and
		// 'wb' pass while 'br' and 'x' fail. The string goes to fopen unchanged.
		if (strMode.empty() || strMode.find_first_not_of("rwab+") != std::string::npos || std::string("rwa").find(strMode[0]) == std::string::npos)
			return v.Fail("invalid file mode");
		FILE* pFile = std::fopen(pArgs[1].As<SqString>()->m_strText.c_str(), strMode.c_str());
		if (!pFile)
			return v.Fail("cannot open file");
		SqInstance* pInstance = pArgs[0].As<SqInstance>();
		pInstance->m_pUser = new CFile(pFile, true);
		pInstance->m_pfnRelease = ReleaseStream;
		return true;
	});
	add("close", [](SqVM& v, Args pArgs, int, SqValue&) {
		CStream* pStream = FullStreamOf(v, pArgs[0], "the stream cannot be closed");
		if (!pStream)
			return false;
		// Only a CFile can be closed; once closed, later calls on it fail with "the file is
		// closed".
		CFile* pFile = dynamic_cast<CFile*>(pStream);
		if (!pFile)
			return v.Fail("a file is expected");
		// For stdout and stderr the handle is only dropped, because the instance does not own it;
		// the process's stream stays open.
		pFile->Close();
		return true;
	});
	add("_typeof", [](SqVM& v, Args, int, SqValue& result) {
		result = v.Intern("file");
		return true;
	});
	vm.SetGlobal("file", cls);
	// The standard streams: instances made without the constructor, never closed by scripts. A
	// host's console is another's log file: without files scripts only write to it, and standard
	// input (which would wait for the console) is not theirs.
	auto standard = [&](const char* szName, FILE* pFile) {
		SqInstance* pInstance = new SqInstance(cls.As<SqClass>());
		cls.As<SqClass>()->m_bLocked = true;
		// The handle is not owned, so neither Close nor the release hook calls fclose on it; the
		// stream is write-only exactly when files are off.
		pInstance->m_pUser = new CFile(pFile, false, !bFiles);
		pInstance->m_pfnRelease = ReleaseStream;
		vm.SetGlobal(szName, SqValue(pInstance));
	};
	standard("stdout", stdout);
	standard("stderr", stderr);
	if (!bFiles)
		return;
	standard("stdin", stdin);
	auto load = [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		if (iCount < 2 || pArgs[1].m_Type != SqType::String)
			return v.Fail("a path is expected");
		// Reads the whole file in binary mode. Content that starts with BYTECODE_TAG is loaded as
		// compiled code; anything else is compiled as source, with the path as its name.
		std::ifstream file(pArgs[1].As<SqString>()->m_strText, std::ios::binary);
		if (!file)
			return v.Fail("cannot open the file");
		std::string strSource((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
		if (!IsBytecode(strSource))
			return v.Compile(strSource, pArgs[1].As<SqString>()->m_strText, result);
		// The tag is cut off so the reader starts at the first function. strData outlives reader,
		// which CReader needs because it keeps only a reference.
		std::string strData = strSource.substr(sizeof(BYTECODE_TAG));
		CReader reader(v, strData);
		SqValue proto;
		if (!reader.Proto(proto) || !reader.AtEnd())
			return v.Fail("the compiled file is damaged");
		result = SqValue(new SqClosure(proto.As<SqFuncProto>()));
		return true;
	};
	vm.RegisterNative(vm.GetRoot(), "loadfile", load);
	vm.RegisterNative(vm.GetRoot(), "writeclosuretofile", [](SqVM& v, Args pArgs, int iCount, SqValue&) {
		if (iCount < 3 || pArgs[1].m_Type != SqType::String || pArgs[2].m_Type != SqType::Closure)
			return v.Fail("writeclosuretofile(path, closure) needs a path and a script function");
		const SqClosure* pClosure = pArgs[2].As<SqClosure>();
		// What the closure holds besides its code (free variables, default values) is not written.
		if (!pClosure->Proto()->m_Outers.empty() || pClosure->Proto()->m_iDefaults)
			return v.Fail("a function with free variables or default parameters cannot be written");
		CWriter writer;
		// The tag goes first so that loadfile's IsBytecode recognises the file.
		writer.Bytes(BYTECODE_TAG, sizeof(BYTECODE_TAG));
		std::string strError;
		if (!writer.Proto(pClosure->Proto(), strError))
			return v.Fail(strError);
		// The file is opened only after the whole function has been serialized, so a constant that
		// cannot be written leaves no file behind.
		std::ofstream file(pArgs[1].As<SqString>()->m_strText, std::ios::binary);
		if (!file || !file.write(writer.m_strData.data(), static_cast<std::streamsize>(writer.m_strData.size())))
			return v.Fail("cannot write the file");
		return true;
	});
	vm.RegisterNative(vm.GetRoot(), "dofile", [load](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		SqValue closure;
		// Loads the file, then calls the closure with dofile's own this, pArgs[0], and no
		// arguments; a load failure skips the call.
		return load(v, pArgs, iCount, closure) && v.CallFunction(closure, pArgs[0], nullptr, 0, result);
	});
}

}
