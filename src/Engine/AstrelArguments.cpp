/*
 * Implements the tagged script values. Each CArgument subclass holds one kind of value and can
 * clone itself, report its serialized size, and write or read itself on a Stream. Arrays and maps
 * own their elements and frame each one as a one-byte type tag followed by the value. Reading
 * therefore recurses through CreateContained and ReadNested, which share one tArgumentReadState
 * that caps the total number of values, the nesting depth and the length of any string or byte
 * block. A net object value holds an id and, in m_pContext, an optional registry; the registry
 * turns ids into objects on read and objects back into ids on write.
 */
#include "Engine/AstrelArguments.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Engine/Context.h"
#include "Engine/Scripting.h"
#include "Engine/UTF8.h"

namespace Astrel3D {

// Indexed by the type value, so the order must follow the type numbering; these enum-style names
// appear in log messages about tags.
const char* const g_rgpszArgumentTypes[ARGUMENT_COUNT] = {
	"ARGUMENT_NIL", "ARGUMENT_BOOLEAN", "ARGUMENT_STRING", "ARGUMENT_TABLE", "ARGUMENT_INTEGER", "ARGUMENT_FLOAT",
	"ARGUMENT_NETOBJECT", "ARGUMENT_OBJECT", "ARGUMENT_VECTOR2D", "ARGUMENT_VECTOR3D", "ARGUMENT_VECTOR4D",
	"ARGUMENT_MATRIX4X4", "ARGUMENT_UNDEFINED", "ARGUMENT_LUAREF", "ARGUMENT_JSVALUE", "ARGUMENT_LONGINTEGER",
	"ARGUMENT_DOUBLE", "ARGUMENT_ARRAY", "ARGUMENT_MAP", "ARGUMENT_FUNCTION", "ARGUMENT_SQREF", "ARGUMENT_BYTES",
};

// Script-facing names, also indexed by type value; integer and long integer share "integer", and
// float and double share "number".
const char* const g_rgpszArgumentTypeNames[ARGUMENT_COUNT] = {
	"null", "boolean", "string", "table", "integer", "number", "element", "instance", "Vector2D", "Vector3D",
	"Vector4D", "Matrix4x4", "undefined", "luaref", "jsvalue", "integer", "number", "array", "map", "function",
	"sqref", "bytes",
};

const char* GetArgumentTypeEnumName(uint32_t uiType)
{
	// Tags come straight from streams and can be any byte, so an out-of-range value gives
	// "unknown" instead of indexing past the table.
	return uiType < ARGUMENT_COUNT ? g_rgpszArgumentTypes[uiType] : "unknown";
}

const char* GetArgumentTypeName(uint32_t uiType)
{
	return uiType < ARGUMENT_COUNT ? g_rgpszArgumentTypeNames[uiType] : "unknown";
}

// Limits for reading whole files: at most 1u << 20 = 1,048,576 values in total, and any one string
// or byte block up to 16 MiB = 16,777,216 bytes.
tArgumentReadState tArgumentReadState::ForFiles()
{
	tArgumentReadState state;
	state.m_uiValuesLeft = 1u << 20;
	state.m_MaxDataLength = 16u * 1024 * 1024;
	return state;
}

static void LogWarning(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
// Does nothing without a global context, so values can still be read where no context exists.
static void LogWarning(const char* szFormat, ...)
{
	if (!GGlobal.m_pContext)
		return;
	va_list args;
	va_start(args, szFormat);
	GGlobal.m_pContext->LogMessageV(LOGTYPE_WARN, szFormat, args);
	va_end(args);
}

// Only kinds that need no constructor arguments are made here. Table, object, net object, Vector4D
// and the engine-reference kinds give nullptr, and container reads treat that as a failed value.
CArgument* CArgument::Create(uint32_t uiType)
{
	switch (uiType)
	{
	case ARGUMENT_NIL:
	case ARGUMENT_UNDEFINED: return new CArgument(static_cast<uint8_t>(uiType));
	case ARGUMENT_BOOLEAN: return new CArgumentBoolean();
	case ARGUMENT_STRING: return new CArgumentString();
	case ARGUMENT_INTEGER: return new CArgumentInteger();
	case ARGUMENT_FLOAT: return new CArgumentFloat();
	case ARGUMENT_VECTOR2D: return new CArgumentVector2D();
	case ARGUMENT_VECTOR3D: return new CArgumentVector3D();
	case ARGUMENT_MATRIX4X4: return new CArgumentMatrix4x4();
	case ARGUMENT_LONGINTEGER: return new CArgumentLongInteger();
	case ARGUMENT_DOUBLE: return new CArgumentDouble();
	case ARGUMENT_ARRAY: return new CArgumentArray();
	case ARGUMENT_MAP: return new CArgumentMap();
	case ARGUMENT_FUNCTION: return new CArgumentFunction();
	case ARGUMENT_BYTES: return new CArgumentBytes();
	default: return nullptr;
	}
}

CArgument* CBaseObject::CreateArgument()
{
	return new CArgumentObject(this);
}

CArgument* CArgument::Create(CBaseObject* pObject)
{
	// A null object becomes a nil value, never a null pointer, so callers always get a value to
	// own.
	if (!pObject)
		return new CArgument(ARGUMENT_NIL);
	return pObject->CreateArgument();
}

bool CArgument::Read(Stream* pStream)
{
	// Each top-level read starts from a fresh default state, so limits are counted per call.
	tArgumentReadState state;
	return Read(pStream, state);
}

// Nil and undefined carry no payload: they read nothing, write nothing and report size 0.
bool CArgument::Read(Stream*, tArgumentReadState&)
{
	return true;
}

bool CArgument::GetSize(size_t* pSize) const
{
	*pSize = 0;
	return true;
}

bool CArgument::Write(Stream*) const
{
	return true;
}

CArgument* CArgument::Clone() const
{
	// Here only nil and undefined copy themselves; any other kind that reaches this base version
	// gets nullptr.
	if (m_Type == ARGUMENT_NIL || m_Type == ARGUMENT_UNDEFINED)
		return new CArgument(m_Type);
	return nullptr;
}

bool CArgument::ToBoolean() const
{
	_GAssert(IsBoolean());
	// The kind is tested again after the assertion, so a wrong kind yields false instead of going
	// through a bad cast.
	return IsBoolean() && static_cast<const CArgumentBoolean*>(this)->m_bValue;
}

const char* CArgument::ToString(size_t* pLength) const
{
	_GAssert(IsString());
	if (!IsString())
		return nullptr;
	const CArgumentString* pString = static_cast<const CArgumentString*>(this);
	if (pLength)
		*pLength = pString->GetLength();
	return pString->GetString();
}

const uint8_t* CArgument::ToBytes(size_t* pLength) const
{
	_GAssert(IsBytes());
	if (!IsBytes())
		return nullptr;
	const CArgumentBytes* pBytes = static_cast<const CArgumentBytes*>(this);
	if (pLength)
		*pLength = pBytes->GetLength();
	return pBytes->GetData();
}

bool CArgument::ToVector2D(CVector2D* pOut) const
{
	_GAssert(IsVector2D());
	if (!IsVector2D())
		return false;
	*pOut = static_cast<const CArgumentVector2D*>(this)->m_Value;
	return true;
}

bool CArgument::ToVector3D(CVector3D* pOut) const
{
	_GAssert(IsVector3D());
	if (!IsVector3D())
		return false;
	*pOut = static_cast<const CArgumentVector3D*>(this)->m_Value;
	return true;
}

bool CArgument::ToVector4D(CVector4D*) const
{
	// No value kind holds a four-component vector.
	_GAssert(IsVector4D());
	return false;
}

bool CArgument::ToMatrix4x4(CMatrix4x4* pOut) const
{
	_GAssert(IsMatrix4x4());
	if (!IsMatrix4x4())
		return false;
	*pOut = static_cast<const CArgumentMatrix4x4*>(this)->m_Value;
	return true;
}

CBaseObject* CArgument::ToObject() const
{
	_GAssert(IsObject());
	// Both object and net object kinds hold a CBaseObject pointer, so either one answers here.
	if (m_Type == ARGUMENT_OBJECT)
		return static_cast<const CArgumentObject*>(this)->m_pObject;
	if (m_Type == ARGUMENT_NETOBJECT)
		return static_cast<const CArgumentNetObject*>(this)->m_pObject;
	return nullptr;
}

CBaseObject* CArgument::ToObject(const ReflectedClass* pClass) const
{
	CBaseObject* pObject = IsObject() ? ToObject() : nullptr;
	// Without a class every object passes; with one, an object whose reflected class is not
	// derived from it becomes nullptr.
	if (!pObject || !pClass)
		return pObject;
	ReflectedClass* pOwn = pObject->GetReflectedClass();
	_GAssert(pOwn);
	return pOwn && pOwn->IsA(pClass) ? pObject : nullptr;
}

Stream* CArgument::ToStream() const
{
	// dynamic_cast makes any non-stream object, or a non-object, give nullptr instead of a stream.
	CScriptStream* pStream = dynamic_cast<CScriptStream*>(IsObject() ? ToObject() : nullptr);
	return pStream ? pStream->m_Value.GetPointer() : nullptr;
}

CFunction* CArgument::ToFunction() const
{
	_GAssert(IsFunction());
	return IsFunction() ? static_cast<const CArgumentFunction*>(this)->m_pFunction.GetPointer() : nullptr;
}

bool CArgumentBoolean::Read(Stream* pStream, tArgumentReadState&)
{
	uint8_t byte = 0;
	if (pStream->Read(&byte, 1) != 1)
		return false;
	// Any nonzero byte reads as true; Write always emits 0 or 1.
	m_bValue = byte != 0;
	return true;
}

bool CArgumentBoolean::GetSize(size_t* pSize) const
{
	*pSize = 1;
	return true;
}

bool CArgumentBoolean::Write(Stream* pStream) const
{
	uint8_t byte = m_bValue ? 1 : 0;
	return pStream->Write(&byte, 1) == 1;
}

// A NaN read from outside keeps none of its sender's spare bits: an engine that stores numbers in
// NaN space would take those bits for a pointer.
static void CanonicalizeNaN(float& f)
{
	if (std::isnan(f))
		f = std::numeric_limits<float>::quiet_NaN();
}

static void CanonicalizeNaN(double& d)
{
	if (std::isnan(d))
		d = std::numeric_limits<double>::quiet_NaN();
}

// Integers, vectors and matrices reach this empty template. For float and double, the non-template
// overloads above win because overload resolution prefers a non-template at equal match.
template<class T>
static void CanonicalizeNaN(T&)
{
}

template<class T, uint8_t TYPE>
bool CArgumentFixed<T, TYPE>::Read(Stream* pStream, tArgumentReadState&)
{
	// Bytes that arrive fill the low positions; the rest keeps its previous content.
	unsigned char bytes[sizeof(T)];
	std::memcpy(bytes, &m_Value, sizeof(T));
	size_t n = pStream->Read(bytes, sizeof(T));
	std::memcpy(&m_Value, bytes, sizeof(T));
	CanonicalizeNaN(m_Value);
	// One byte is enough for success: if 2 of an int32's 4 bytes arrive, the call returns true and
	// the upper two bytes keep their old value.
	return n > 0;
}

template<>
bool CArgumentFixed<CVector2D, ARGUMENT_VECTOR2D>::Read(Stream* pStream, tArgumentReadState&)
{
	CBinaryReader reader(pStream);
	// All components are read, and canonicalized, before the results are combined, so one failed
	// component still leaves the others read.
	bool bX = reader.ReadSingle(&m_Value.x);
	bool bY = reader.ReadSingle(&m_Value.y);
	CanonicalizeNaN(m_Value.x);
	CanonicalizeNaN(m_Value.y);
	return bX && bY;
}

template<>
bool CArgumentFixed<CVector3D, ARGUMENT_VECTOR3D>::Read(Stream* pStream, tArgumentReadState&)
{
	CBinaryReader reader(pStream);
	bool bX = reader.ReadSingle(&m_Value.x);
	bool bY = reader.ReadSingle(&m_Value.y);
	bool bZ = reader.ReadSingle(&m_Value.z);
	CanonicalizeNaN(m_Value.x);
	CanonicalizeNaN(m_Value.y);
	CanonicalizeNaN(m_Value.z);
	return bX && bY && bZ;
}

// The member templates are defined only in this file, so these explicit instantiations emit the
// code for every kind other files use.
template class CArgumentFixed<int32_t, ARGUMENT_INTEGER>;
template class CArgumentFixed<int64_t, ARGUMENT_LONGINTEGER>;
template class CArgumentFixed<float, ARGUMENT_FLOAT>;
template class CArgumentFixed<double, ARGUMENT_DOUBLE>;
template class CArgumentFixed<CVector2D, ARGUMENT_VECTOR2D>;
template class CArgumentFixed<CVector3D, ARGUMENT_VECTOR3D>;
template class CArgumentFixed<CMatrix4x4, ARGUMENT_MATRIX4X4>;

bool CArgumentMatrix4x4::Read(Stream* pStream, tArgumentReadState&)
{
	// Reads into a local first, so a short read leaves m_Value unchanged; the read counts only
	// when all 16 floats arrive.
	CMatrix4x4 matrix;
	if (pStream->Read(matrix.m, sizeof(matrix.m)) != sizeof(matrix.m))
		return false;
	for (float& f : matrix.m)
		CanonicalizeNaN(f);
	m_Value = matrix;
	return true;
}

// Reads a varint length and checks it against the limit and the bytes that exist.
static bool ReadDataLength(Stream* pStream, const tArgumentReadState& state, size_t* pLength)
{
	CBinaryReader reader(pStream);
	uint32_t uiLength;
	if (!reader.Read7BitEncodedInt(&uiLength))
		return false;
	// For example, a varint of 20 with only 10 bytes left in the stream is refused before any
	// buffer is allocated, even when it is below m_MaxDataLength.
	if (uiLength > state.m_MaxDataLength || uiLength > pStream->GetRemaining())
		return false;
	*pLength = uiLength;
	return true;
}

CArgumentString::CArgumentString(const char* szText) : CArgument(ARGUMENT_STRING)
{
	// A null text leaves the string empty.
	if (szText)
		m_strValue = szText;
}

CArgumentString::CArgumentString(const char* pText, size_t length) : CArgument(ARGUMENT_STRING)
{
	if (pText)
		m_strValue.assign(pText, length);
}

void CArgumentString::SetString(const char* pText, size_t length)
{
	if (pText)
		m_strValue.assign(pText, length);
	else
		m_strValue.clear();
	// Drops the cached UTF-8 form, so the next GetConsequenceFreeUTF8Representation rebuilds it
	// from the new bytes.
	m_bUTF8Valid = false;
	m_strUTF8.clear();
}

bool CArgumentString::Read(Stream* pStream, tArgumentReadState& state)
{
	size_t length;
	if (!ReadDataLength(pStream, state, &length))
		return false;
	// The text is read into a temporary and swapped in only after a full read, so a failed read
	// leaves the previous value in place.
	std::string strValue(length, '\0');
	if (length && pStream->Read(&strValue[0], length) != length)
		return false;
	m_strValue.swap(strValue);
	m_bUTF8Valid = false;
	return true;
}

bool CArgumentString::GetSize(size_t* pSize) const
{
	*pSize = CBinaryWriter::GetStringSize(m_strValue.size());
	return true;
}

bool CArgumentString::Write(Stream* pStream) const
{
	CBinaryWriter writer(pStream);
	return writer.WriteString(m_strValue.data(), m_strValue.size());
}

const char* CArgumentString::GetConsequenceFreeUTF8Representation(size_t* pLength) const
{
	// Built once and cached until SetString or Read clears m_bUTF8Valid.
	if (!m_bUTF8Valid)
	{
		m_strUTF8.clear();
		const unsigned char* p = reinterpret_cast<const unsigned char*>(m_strValue.data());
		size_t n = m_strValue.size();
		size_t i = 0;
		while (i < n)
		{
			size_t length = ValidUTF8SequenceLength(p + i, n - i);
			if (length)
			{
				m_strUTF8.append(reinterpret_cast<const char*>(p + i), length);
				i += length;
			}
			else
			{
				// Each byte that starts no valid sequence becomes one fixed three-byte sequence,
				// so three bytes whose middle one is invalid come out as 1 + 3 + 1 = 5 bytes.
				m_strUTF8 += "\xEF\xBF\xBD";
				++i;
			}
		}
		m_bUTF8Valid = true;
	}
	if (pLength)
		*pLength = m_strUTF8.size();
	return m_strUTF8.c_str();
}

CArgumentBytes::CArgumentBytes(const void* pData, size_t length) : CArgument(ARGUMENT_BYTES)
{
	SetData(pData, length);
}

void CArgumentBytes::SetData(const void* pData, size_t length)
{
	const uint8_t* p = static_cast<const uint8_t*>(pData);
	// A null pointer empties the data whatever the length.
	if (p)
		m_Data.assign(p, p + length);
	else
		m_Data.clear();
}

bool CArgumentBytes::Read(Stream* pStream, tArgumentReadState& state)
{
	// Length limits and the read-then-swap order work as for strings, so a failed read keeps the
	// old bytes.
	size_t length;
	if (!ReadDataLength(pStream, state, &length))
		return false;
	std::vector<uint8_t> data(length);
	if (length && pStream->Read(data.data(), length) != length)
		return false;
	m_Data.swap(data);
	return true;
}

bool CArgumentBytes::GetSize(size_t* pSize) const
{
	*pSize = CBinaryWriter::GetStringSize(m_Data.size());
	return true;
}

bool CArgumentBytes::Write(Stream* pStream) const
{
	CBinaryWriter writer(pStream);
	return writer.WriteString(reinterpret_cast<const char*>(m_Data.data()), m_Data.size());
}

CArgument* CArgumentObject::Clone() const
{
	CArgumentObject* pClone = new CArgumentObject(m_pObject);
	pClone->m_pContext = m_pContext;
	return pClone;
}

bool CArgumentNetObject::Read(Stream* pStream, tArgumentReadState&)
{
	int32_t iId = -1;
	// Without a registry the id is kept but resolves to no object.
	if (pStream->Read(&iId, sizeof(iId)) == 0)
		return false;
	m_iId = iId;
	m_pObject = m_pContext ? m_pContext->FindNetObject(iId) : nullptr;
	return true;
}

bool CArgumentNetObject::GetSize(size_t* pSize) const
{
	*pSize = 4;
	return true;
}

bool CArgumentNetObject::Write(Stream* pStream) const
{
	// Ids are reused: a held element writes the id it has now, and with a registry an id
	// that resolved to nothing is written as none, never as whatever holds it later.
	int32_t iId = m_iId;
	if (m_pContext)
		iId = m_pObject ? m_pContext->GetNetObjectId(m_pObject) : -1;
	return pStream->Write(&iId, sizeof(iId)) == sizeof(iId);
}

CArgument* CArgumentNetObject::Clone() const
{
	CArgumentNetObject* pClone = new CArgumentNetObject(m_pObject, m_iId);
	pClone->m_pContext = m_pContext;
	return pClone;
}

// Makes the value for a tag read from a container; elements are made here, not by Create.
static CArgument* CreateContained(uint8_t tag, INetObjectRegistry* pContext, tArgumentReadState& state)
{
	if (state.m_uiValuesLeft == 0)
		return nullptr;
	// Create has no case for net objects, so they are made here; every created value uses up one
	// unit of the shared value budget and inherits the registry, so nested net objects resolve
	// too.
	CArgument* pValue = tag == ARGUMENT_NETOBJECT ? new CArgumentNetObject() : CArgument::Create(tag);
	if (pValue)
	{
		--state.m_uiValuesLeft;
		pValue->m_pContext = pContext;
	}
	return pValue;
}

// Reads a nested value one level deeper; false past the depth limit.
static bool ReadNested(CArgument* pValue, Stream* pStream, tArgumentReadState& state)
{
	// Depth is raised before the nested read and lowered after it, so sibling values see the same
	// depth and only nesting counts toward the limit.
	if (state.m_uiDepth >= state.m_uiMaxDepth)
	{
		LogWarning("Script value nested deeper than %u levels - refused.", state.m_uiMaxDepth);
		return false;
	}
	++state.m_uiDepth;
	bool bRead = pValue->Read(pStream, state);
	--state.m_uiDepth;
	return bRead;
}

CArgumentArray::CArgumentArray(size_t sizeHint) : CArgument(ARGUMENT_ARRAY)
{
	// The hint only reserves capacity; the array starts empty.
	m_Elements.reserve(sizeHint);
}

CArgumentArray::~CArgumentArray()
{
	Clear();
}

void CArgumentArray::Clear()
{
	// Each value leaves the list before it is released, so a release that reaches this list
	// again finds it consistent.
	while (!m_Elements.empty())
	{
		CArgument* pElement = m_Elements.back();
		m_Elements.pop_back();
		pElement->Release();
	}
}

void CArgumentArray::Add(const CArgument* pValue)
{
	// A value that cannot clone itself is stored as undefined, so the array length still matches
	// the number of Add calls.
	CArgument* pClone = pValue ? pValue->Clone() : nullptr;
	AddAndOwn(pClone ? pClone : new CArgument(ARGUMENT_UNDEFINED));
}

void CArgumentArray::Move(CArgumentArray* pDestination)
{
	// Moving onto itself would clear the array, so this case returns early.
	if (pDestination == this)
		return;
	// The destination is emptied first, so after the swap this array holds the empty list and the
	// destination owns the elements.
	pDestination->Clear();
	pDestination->m_Elements.swap(m_Elements);
}

bool CArgumentArray::Read(Stream* pStream, tArgumentReadState& state)
{
	// The count is one byte, at most 255 elements.
	uint8_t count = 0;
	pStream->Read(&count, 1);
	// Old elements are released before reading, so after a failure the array holds only the
	// elements read before the failing one.
	Clear();
	m_Elements.reserve(count);
	for (unsigned i = 0; i < count; ++i)
	{
		uint8_t tag;
		if (pStream->Read(&tag, 1) != 1)
			return false;
		CArgument* pValue = CreateContained(tag, m_pContext, state);
		if (!pValue)
		{
			LogWarning("CArgument::Create(%s) - Failed. (Argument %u of %u)", GetArgumentTypeEnumName(tag), i + 1, count);
			return false;
		}
		if (!ReadNested(pValue, pStream, state))
		{
			pValue->Release();
			return false;
		}
		m_Elements.push_back(pValue);
	}
	return true;
}

bool CArgumentArray::GetSize(size_t* pSize) const
{
	// One byte for the count, then a tag byte plus the value size for each element; two booleans
	// give 1 + (1 + 1) * 2 = 5.
	size_t size = 1;
	for (const CArgument* pElement : m_Elements)
	{
		size_t elementSize;
		// An element whose size is unknown is left out of the total.
		if (pElement->GetSize(&elementSize))
			size += 1 + elementSize;
	}
	*pSize = size;
	return true;
}

bool CArgumentArray::Write(Stream* pStream) const
{
	// The count is one byte: a longer array cannot be framed, so nothing is written.
	if (m_Elements.size() > 255)
		return false;
	uint8_t count = static_cast<uint8_t>(m_Elements.size());
	if (pStream->Write(&count, 1) != 1)
		return false;
	for (const CArgument* pElement : m_Elements)
	{
		uint8_t tag = pElement->GetType();
		if (pStream->Write(&tag, 1) != 1 || !pElement->Write(pStream))
			return false;
	}
	return true;
}

CArgument* CArgumentArray::Clone() const
{
	// The copy holds a deep clone of each element and the same registry.
	CArgumentArray* pClone = new CArgumentArray(m_Elements.size());
	pClone->m_pContext = m_pContext;
	for (const CArgument* pElement : m_Elements)
		pClone->Add(pElement);
	return pClone;
}

CArgumentMap::CArgumentMap(size_t sizeHint) : CArgument(ARGUMENT_MAP)
{
	// A load factor of 1.0 with the hint as reserve; a zero hint still reserves one bucket.
	m_Map.max_load_factor(1.0f);
	m_Map.reserve(sizeHint ? sizeHint : 1);
}

CArgumentMap::~CArgumentMap()
{
	Clear();
}

void CArgumentMap::Clear()
{
	// The entries move into a local map before being released, so m_Map is already empty while any
	// release runs.
	tMap map;
	map.swap(m_Map);
	for (auto& entry : map)
		entry.second->Release();
}

CArgument* CArgumentMap::Get(const std::string& strKey) const
{
	auto it = m_Map.find(strKey);
	return it == m_Map.end() ? nullptr : it->second;
}

void CArgumentMap::SetAndOwn(const std::string& strKey, CArgument* pValue)
{
	if (!pValue)
		return;
	auto it = m_Map.find(strKey);
	if (it == m_Map.end())
	{
		m_Map.emplace(strKey, pValue);
		return;
	}
	if (it->second == pValue)
	{
		// Already stored: the caller's reference is not needed twice.
		pValue->Release();
		return;
	}
	// The new value is stored before the old one is released, so a release that reaches this map
	// sees the new entry.
	CArgument* pOld = it->second;
	it->second = pValue;
	pOld->Release();
}

void CArgumentMap::SetCopy(const std::string& strKey, const CArgument* pValue)
{
	// Null values and values that cannot clone are ignored, because SetAndOwn skips null.
	if (pValue)
		SetAndOwn(strKey, pValue->Clone());
}

bool CArgumentMap::Remove(const std::string& strKey)
{
	auto it = m_Map.find(strKey);
	if (it == m_Map.end())
		return false;
	// The entry is erased before the value is released, for the same reason as in Clear.
	CArgument* pOld = it->second;
	m_Map.erase(it);
	pOld->Release();
	return true;
}

bool CArgumentMap::Read(Stream* pStream, tArgumentReadState& state)
{
	CBinaryReader reader(pStream);
	uint32_t uiCount = 0;
	if (!reader.Read7BitEncodedInt(&uiCount))
		uiCount = 0;
	Clear();
	// Every entry takes at least two bytes (tag and key length): never reserve past that.
	uint64_t maxEntries = pStream->GetRemaining() / 2;
	// With 1000 declared entries and 100 bytes left, only min(1000, 50, values left) = 50 slots
	// are reserved.
	m_Map.reserve(static_cast<size_t>(std::min<uint64_t>(uiCount, std::min<uint64_t>(maxEntries, state.m_uiValuesLeft))));
	for (uint32_t i = 0; i < uiCount; ++i)
	{
		uint8_t tag;
		if (pStream->Read(&tag, 1) != 1)
			return false;
		std::string strKey;
		size_t keyLength;
		if (!ReadDataLength(pStream, state, &keyLength))
			return false;
		// Keys obey the same length limit as string values.
		strKey.resize(keyLength);
		if (keyLength && pStream->Read(&strKey[0], keyLength) != keyLength)
			return false;
		CArgument* pValue = CreateContained(tag, m_pContext, state);
		if (!pValue)
		{
			LogWarning("CArgument::Create(%s) - Failed", GetArgumentTypeEnumName(tag));
			return false;
		}
		if (!ReadNested(pValue, pStream, state))
		{
			pValue->Release();
			return false;
		}
		// A key that repeats in the stream replaces the earlier value through SetAndOwn.
		SetAndOwn(strKey, pValue);
	}
	return true;
}

bool CArgumentMap::GetSize(size_t* pSize) const
{
	// The size counts the varint entry count, then for each entry a tag byte, the length-prefixed
	// key and the value.
	size_t size = CBinaryWriter::Get7BitEncodedIntSize(static_cast<uint32_t>(m_Map.size()));
	for (const auto& entry : m_Map)
	{
		size_t valueSize;
		if (entry.second->GetSize(&valueSize))
			size += 1 + CBinaryWriter::GetStringSize(entry.first.size()) + valueSize;
	}
	*pSize = size;
	return true;
}

bool CArgumentMap::Write(Stream* pStream) const
{
	if (m_Map.size() > UINT32_MAX)
		return false;
	CBinaryWriter writer(pStream);
	if (!writer.Write7BitEncodedInt(static_cast<uint32_t>(m_Map.size())))
		return false;
	for (const auto& entry : m_Map)
	{
		uint8_t tag = entry.second->GetType();
		if (pStream->Write(&tag, 1) != 1 || !writer.WriteString(entry.first.data(), entry.first.size()) ||
			!entry.second->Write(pStream))
			return false;
	}
	return true;
}

CArgument* CArgumentMap::Clone() const
{
	CArgumentMap* pClone = new CArgumentMap(m_Map.size());
	pClone->m_pContext = m_pContext;
	for (const auto& entry : m_Map)
	{
		CArgument* pValue = entry.second->Clone();
		// Values that cannot clone become undefined, so every key survives the copy.
		pClone->SetAndOwn(entry.first, pValue ? pValue : new CArgument(ARGUMENT_UNDEFINED));
	}
	return pClone;
}

// True when arrays or maps nest more than uiLevels deep under pValue; [[ ]] is deeper than 1
// level, because the inner array is reached with 0 left, but not deeper than 2, because the inner
// array is empty.
bool CArgument::NestsDeeperThan(const CArgument* pValue, uint32_t uiLevels)
{
	if (!pValue || (!pValue->IsArray() && pValue->GetType() != ARGUMENT_MAP))
		return false;
	if (uiLevels == 0)
		return true;
	if (pValue->IsArray())
	{
		const CArgumentArray* pArray = static_cast<const CArgumentArray*>(pValue);
		for (size_t i = 0; i < pArray->GetArrayCount(); ++i)
			if (NestsDeeperThan(pArray->GetAt(i), uiLevels - 1))
				return true;
		return false;
	}
	for (const auto& entry : static_cast<const CArgumentMap*>(pValue)->GetMap())
		if (NestsDeeperThan(entry.second, uiLevels - 1))
			return true;
	return false;
}

}
