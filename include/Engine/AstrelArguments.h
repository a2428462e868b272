// Script values: the one currency of arguments, results, events, element data and network events.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "Engine/AstrelFunction.h"
#include "Engine/AstrelMath.h"
#include "Engine/AstrelReference.h"
#include "Engine/AstrelStream.h"
#include "Engine/SmallVector.h"

namespace Astrel3D {

enum eArgumentType : uint8_t
{
	ARGUMENT_NIL = 0,
	ARGUMENT_BOOLEAN = 1,
	ARGUMENT_STRING = 2,
	ARGUMENT_TABLE = 3,
	ARGUMENT_INTEGER = 4,
	ARGUMENT_FLOAT = 5,
	ARGUMENT_NETOBJECT = 6,
	ARGUMENT_OBJECT = 7,
	ARGUMENT_VECTOR2D = 8,
	ARGUMENT_VECTOR3D = 9,
	ARGUMENT_VECTOR4D = 10,
	ARGUMENT_MATRIX4X4 = 11,
	ARGUMENT_UNDEFINED = 12,
	ARGUMENT_LUAREF = 13,
	ARGUMENT_JSVALUE = 14,
	ARGUMENT_LONGINTEGER = 15,
	ARGUMENT_DOUBLE = 16,
	ARGUMENT_ARRAY = 17,
	ARGUMENT_MAP = 18,
	ARGUMENT_FUNCTION = 19,
	ARGUMENT_SQREF = 20,
	ARGUMENT_BYTES = 21,
	ARGUMENT_COUNT = 22,
};

extern const char* const g_rgpszArgumentTypes[ARGUMENT_COUNT];
extern const char* const g_rgpszArgumentTypeNames[ARGUMENT_COUNT];
const char* GetArgumentTypeEnumName(uint32_t uiType);
const char* GetArgumentTypeName(uint32_t uiType);

// What one script value may hold where it crosses between a script and native code (each
// engine's conversions, json.decode): arrays and maps nested 32 deep, and 1,048,576 values in
// all, a value reached twice counting twice, so an array holding another twice at each of 24
// levels is refused at once instead of holding the frame and its memory for 2^24 values.
constexpr uint32_t SCRIPT_VALUE_MAX_DEPTH = 32;
constexpr uint32_t SCRIPT_VALUE_MAX_COUNT = 1u << 20;

// Resolves element ids read from a stream; the net object registry implements it.
class INetObjectRegistry
{
public:
	virtual ~INetObjectRegistry() = default;
	virtual CBaseObject* FindNetObject(int32_t iId) = 0;
	// The id the object has now; -1 once it has left the registry.
	virtual int32_t GetNetObjectId(const CBaseObject* pObject) = 0;
};

// Limits of one read, so a hostile message cannot nest or multiply values without end.
struct tArgumentReadState
{
	// Containers nested deeper than this fail the read.
	uint32_t m_uiMaxDepth = 32;
	// Values one read may create in all.
	uint32_t m_uiValuesLeft = 4096;
	// Longest string or bytes value; a message is never trusted for more.
	size_t m_MaxDataLength = 64 * 1024;
	uint32_t m_uiDepth = 0;

	// Roomier limits for files the server itself loads (chunk containers).
	static tArgumentReadState ForFiles();
};

class CArgument : public CRefCounted
{
public:
	explicit CArgument(uint8_t type = ARGUMENT_NIL) : m_Type(type) {}

	// A new value of the tag with an empty payload; null for tags made only by their owners.
	static CArgument* Create(uint32_t uiType);
	static CArgument* Create(CBaseObject* pObject);

	// Reads the payload under default limits.
	bool Read(Stream* pStream);
	virtual bool Read(Stream* pStream, tArgumentReadState& state);
	virtual bool GetSize(size_t* pSize) const;
	virtual bool Write(Stream* pStream) const;
	virtual CArgument* Clone() const;

	// True when some array or map sits inside uiLevels or more others (the value itself counts
	// when uiLevels is 0): engines refuse such values whole, both ways, rather than cut them off.
	static bool NestsDeeperThan(const CArgument* pValue, uint32_t uiLevels);

	uint8_t GetType() const { return m_Type; }
	const char* GetTypeName() const { return GetArgumentTypeName(m_Type); }
	bool IsNull() const { return m_Type == ARGUMENT_NIL || m_Type == ARGUMENT_UNDEFINED; }
	bool IsBoolean() const { return m_Type == ARGUMENT_BOOLEAN; }
	bool IsString() const { return m_Type == ARGUMENT_STRING; }
	bool IsNumber() const
	{
		return m_Type == ARGUMENT_INTEGER || m_Type == ARGUMENT_FLOAT || m_Type == ARGUMENT_LONGINTEGER || m_Type == ARGUMENT_DOUBLE;
	}
	bool IsObject() const { return m_Type == ARGUMENT_NETOBJECT || m_Type == ARGUMENT_OBJECT; }
	bool IsVector2D() const { return m_Type == ARGUMENT_VECTOR2D; }
	bool IsVector3D() const { return m_Type == ARGUMENT_VECTOR3D; }
	bool IsVector4D() const { return m_Type == ARGUMENT_VECTOR4D; }
	bool IsMatrix4x4() const { return m_Type == ARGUMENT_MATRIX4X4; }
	bool IsArray() const { return m_Type == ARGUMENT_ARRAY; }
	bool IsMap() const { return m_Type == ARGUMENT_MAP; }
	bool IsFunction() const { return m_Type == ARGUMENT_FUNCTION; }
	bool IsBytes() const { return m_Type == ARGUMENT_BYTES; }

	// Numbers: from any numeric tag; a wrong tag asserts and leaves the output alone.
	template<class T>
	bool ToNumber(T* pOut) const;
	template<class T>
	bool SetNumber(T value);

	bool ToBoolean() const;
	const char* ToString(size_t* pLength = nullptr) const;
	const uint8_t* ToBytes(size_t* pLength = nullptr) const;
	bool ToVector2D(CVector2D* pOut) const;
	bool ToVector3D(CVector3D* pOut) const;
	bool ToVector4D(CVector4D* pOut) const;
	bool ToMatrix4x4(CMatrix4x4* pOut) const;
	CBaseObject* ToObject() const;
	// The object when it is of the class or one derived from it, otherwise null.
	CBaseObject* ToObject(const ReflectedClass* pClass) const;
	CFunction* ToFunction() const;
	// The stream of a script Stream object; null for anything else or a closed one.
	Stream* ToStream() const;

	INetObjectRegistry* m_pContext = nullptr;

protected:
	uint8_t m_Type;
};

class CArgumentBoolean : public CArgument
{
public:
	explicit CArgumentBoolean(bool bValue = false) : CArgument(ARGUMENT_BOOLEAN), m_bValue(bValue) {}
	using CArgument::Read;
	bool Read(Stream* pStream, tArgumentReadState& state) override;
	bool GetSize(size_t* pSize) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override { return new CArgumentBoolean(m_bValue); }

	bool m_bValue;
};

// Fixed-size numeric payloads written as raw little-endian memory.
template<class T, uint8_t TYPE>
class CArgumentFixed : public CArgument
{
public:
	explicit CArgumentFixed(T value = T()) : CArgument(TYPE), m_Value(value) {}
	using CArgument::Read;
	bool Read(Stream* pStream, tArgumentReadState& state) override;
	bool GetSize(size_t* pSize) const override
	{
		*pSize = sizeof(T);
		return true;
	}
	bool Write(Stream* pStream) const override { return pStream->Write(&m_Value, sizeof(T)) == sizeof(T); }
	CArgument* Clone() const override { return new CArgumentFixed(m_Value); }

	T m_Value;
};

typedef CArgumentFixed<int32_t, ARGUMENT_INTEGER> CArgumentInteger;
typedef CArgumentFixed<int64_t, ARGUMENT_LONGINTEGER> CArgumentLongInteger;
typedef CArgumentFixed<float, ARGUMENT_FLOAT> CArgumentFloat;
typedef CArgumentFixed<double, ARGUMENT_DOUBLE> CArgumentDouble;
typedef CArgumentFixed<CVector2D, ARGUMENT_VECTOR2D> CArgumentVector2D;
typedef CArgumentFixed<CVector3D, ARGUMENT_VECTOR3D> CArgumentVector3D;

class CArgumentMatrix4x4 : public CArgumentFixed<CMatrix4x4, ARGUMENT_MATRIX4X4>
{
public:
	using CArgumentFixed::CArgumentFixed;
	using CArgument::Read;
	// The matrix reads only when all 64 bytes arrive.
	bool Read(Stream* pStream, tArgumentReadState& state) override;
	CArgument* Clone() const override { return new CArgumentMatrix4x4(m_Value); }
};

class CArgumentString : public CArgument
{
public:
	CArgumentString() : CArgument(ARGUMENT_STRING) {}
	explicit CArgumentString(const char* szText);
	CArgumentString(const char* pText, size_t length);

	using CArgument::Read;
	bool Read(Stream* pStream, tArgumentReadState& state) override;
	bool GetSize(size_t* pSize) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override { return new CArgumentString(m_strValue.data(), m_strValue.size()); }

	const char* GetString() const { return m_strValue.c_str(); }
	size_t GetLength() const { return m_strValue.size(); }
	void SetString(const char* pText, size_t length);
	// The text with every invalid UTF-8 sequence replaced by U+FFFD; cached until the text changes.
	const char* GetConsequenceFreeUTF8Representation(size_t* pLength = nullptr) const;

private:
	std::string m_strValue;
	mutable std::string m_strUTF8;
	mutable bool m_bUTF8Valid = false;
};

class CArgumentBytes : public CArgument
{
public:
	CArgumentBytes() : CArgument(ARGUMENT_BYTES) {}
	CArgumentBytes(const void* pData, size_t length);

	using CArgument::Read;
	bool Read(Stream* pStream, tArgumentReadState& state) override;
	bool GetSize(size_t* pSize) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override { return new CArgumentBytes(m_Data.data(), m_Data.size()); }

	const uint8_t* GetData() const { return m_Data.data(); }
	size_t GetLength() const { return m_Data.size(); }
	void SetData(const void* pData, size_t length);

private:
	std::vector<uint8_t> m_Data;
};

// A script-visible object; it cannot be streamed.
class CArgumentObject : public CArgument
{
public:
	explicit CArgumentObject(CBaseObject* pObject) : CArgument(ARGUMENT_OBJECT), m_pObject(pObject) {}

	using CArgument::Read;
	bool Read(Stream*, tArgumentReadState&) override { return false; }
	bool GetSize(size_t*) const override { return false; }
	bool Write(Stream*) const override { return false; }
	CArgument* Clone() const override;

	Strong<CBaseObject> m_pObject;
};

// An element by id; the id resolves through the reader's context.
class CArgumentNetObject : public CArgument
{
public:
	CArgumentNetObject(CBaseObject* pObject = nullptr, int32_t iId = -1)
		: CArgument(ARGUMENT_NETOBJECT), m_pObject(pObject), m_iId(iId) {}

	using CArgument::Read;
	bool Read(Stream* pStream, tArgumentReadState& state) override;
	bool GetSize(size_t* pSize) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override;

	Strong<CBaseObject> m_pObject;
	int32_t m_iId;
};

class CArgumentFunction : public CArgument
{
public:
	explicit CArgumentFunction(CFunction* pFunction = nullptr) : CArgument(ARGUMENT_FUNCTION), m_pFunction(pFunction) {}
	CArgument* Clone() const override { return new CArgumentFunction(m_pFunction); }

	Strong<CFunction> m_pFunction;
};

class CArgumentArray : public CArgument
{
public:
	explicit CArgumentArray(size_t sizeHint = 0);
	~CArgumentArray() override;
	CArgumentArray(const CArgumentArray&) = delete;
	CArgumentArray& operator=(const CArgumentArray&) = delete;

	using CArgument::Read;
	bool Read(Stream* pStream, tArgumentReadState& state) override;
	bool GetSize(size_t* pSize) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override;

	void AddNull() { AddAndOwn(new CArgument(ARGUMENT_NIL)); }
	void AddUndefined() { AddAndOwn(new CArgument(ARGUMENT_UNDEFINED)); }
	void AddBoolean(bool bValue) { AddAndOwn(new CArgumentBoolean(bValue)); }
	void AddString(const char* szText) { AddAndOwn(new CArgumentString(szText)); }
	void AddString(const char* pText, size_t length) { AddAndOwn(new CArgumentString(pText, length)); }
	void AddNumber(int32_t iValue) { AddAndOwn(new CArgumentInteger(iValue)); }
	void AddNumber(uint32_t uiValue) { AddAndOwn(new CArgumentInteger(static_cast<int32_t>(uiValue))); }
	void AddNumber(int16_t iValue) { AddNumber(static_cast<int32_t>(iValue)); }
	void AddNumber(uint16_t uiValue) { AddNumber(static_cast<int32_t>(uiValue)); }
	void AddNumber(int64_t llValue) { AddAndOwn(new CArgumentLongInteger(llValue)); }
	void AddNumber(uint64_t ullValue) { AddAndOwn(new CArgumentLongInteger(static_cast<int64_t>(ullValue))); }
	void AddNumber(float fValue) { AddAndOwn(new CArgumentFloat(fValue)); }
	void AddNumber(double dValue) { AddAndOwn(new CArgumentDouble(dValue)); }
	void AddVector2D(const CVector2D& v) { AddAndOwn(new CArgumentVector2D(v)); }
	void AddVector3D(const CVector3D& v) { AddAndOwn(new CArgumentVector3D(v)); }
	void AddMatrix4x4(const CMatrix4x4& m) { AddAndOwn(new CArgumentMatrix4x4(m)); }
	void AddBytes(const void* pData, size_t length) { AddAndOwn(new CArgumentBytes(pData, length)); }
	void AddObject(CBaseObject* pObject) { AddAndOwn(CArgument::Create(pObject)); }
	// Appends a clone, or an undefined value when the value cannot be cloned.
	void Add(const CArgument* pValue);
	// Takes over the caller's reference.
	void AddAndOwn(CArgument* pValue)
	{
		if (pValue)
			m_Elements.push_back(pValue);
	}

	CArgument* GetAt(size_t index) const { return index < m_Elements.size() ? m_Elements[index] : nullptr; }
	size_t GetArrayCount() const { return m_Elements.size(); }
	// Takes the last value out; the list's reference becomes the caller's. Null when empty.
	CArgument* PopBack()
	{
		if (m_Elements.empty())
			return nullptr;
		CArgument* pValue = m_Elements.back();
		m_Elements.pop_back();
		return pValue;
	}
	void Clear();
	void Move(CArgumentArray* pDestination);

private:
	// Four in place: most argument lists, and every result list, need no allocation.
	CSmallVector<CArgument*, 4> m_Elements;
};

class CReturnValue : public CArgumentArray
{
public:
	CArgument* GetReturnArgument() const { return GetAt(0); }
};

class CArgumentMap : public CArgument
{
public:
	typedef std::unordered_map<std::string, CArgument*> tMap;

	explicit CArgumentMap(size_t sizeHint = 0);
	~CArgumentMap() override;
	CArgumentMap(const CArgumentMap&) = delete;
	CArgumentMap& operator=(const CArgumentMap&) = delete;

	using CArgument::Read;
	bool Read(Stream* pStream, tArgumentReadState& state) override;
	bool GetSize(size_t* pSize) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override;

	CArgument* Get(const std::string& strKey) const;
	// Takes over the caller's reference.
	void SetAndOwn(const std::string& strKey, CArgument* pValue);
	// Stores a clone; the caller keeps its value.
	void SetCopy(const std::string& strKey, const CArgument* pValue);
	bool Remove(const std::string& strKey);
	void Clear();
	const tMap& GetMap() const { return m_Map; }

private:
	tMap m_Map;
};

template<class T>
static T ConvertNumber(int64_t value)
{
	return static_cast<T>(value);
}

// Float to integer the ordinary way (toward zero) through a 64-bit integer, saturating where C++
// leaves it undefined; narrower targets then keep the low bits, as they do from integers, so a
// colour 0xFF0000FF that arrives as a float stays whole.
template<class T>
static T ConvertFloating(double value)
{
	if (std::is_floating_point<T>::value)
		return static_cast<T>(value);
	if (value != value)
		return T(0);
	if (std::is_same<T, uint64_t>::value && value >= 0.0)
		return value >= 18446744073709551616.0 ? static_cast<T>(UINT64_MAX) : static_cast<T>(static_cast<uint64_t>(value));
	int64_t llValue;
	if (value >= 9223372036854775808.0)
		llValue = INT64_MAX;
	else if (value < -9223372036854775808.0)
		llValue = INT64_MIN;
	else
		llValue = static_cast<int64_t>(value);
	return static_cast<T>(static_cast<uint64_t>(llValue));
}

template<class T>
bool CArgument::ToNumber(T* pOut) const
{
	switch (m_Type)
	{
	case ARGUMENT_INTEGER: *pOut = ConvertNumber<T>(static_cast<const CArgumentInteger*>(this)->m_Value); return true;
	case ARGUMENT_LONGINTEGER: *pOut = ConvertNumber<T>(static_cast<const CArgumentLongInteger*>(this)->m_Value); return true;
	case ARGUMENT_FLOAT: *pOut = ConvertFloating<T>(static_cast<const CArgumentFloat*>(this)->m_Value); return true;
	case ARGUMENT_DOUBLE: *pOut = ConvertFloating<T>(static_cast<const CArgumentDouble*>(this)->m_Value); return true;
	default:
		_GAssert(IsNumber());
		return false;
	}
}

template<class T>
bool CArgument::SetNumber(T value)
{
	switch (m_Type)
	{
	case ARGUMENT_INTEGER:
		static_cast<CArgumentInteger*>(this)->m_Value = std::is_floating_point<T>::value ? ConvertFloating<int32_t>(static_cast<double>(value)) : static_cast<int32_t>(value);
		return true;
	case ARGUMENT_LONGINTEGER:
		static_cast<CArgumentLongInteger*>(this)->m_Value = std::is_floating_point<T>::value ? ConvertFloating<int64_t>(static_cast<double>(value)) : static_cast<int64_t>(value);
		return true;
	case ARGUMENT_FLOAT: static_cast<CArgumentFloat*>(this)->m_Value = static_cast<float>(value); return true;
	case ARGUMENT_DOUBLE: static_cast<CArgumentDouble*>(this)->m_Value = static_cast<double>(value); return true;
	default:
		_GAssert(IsNumber());
		return false;
	}
}

}
