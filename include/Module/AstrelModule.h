// The native module interface: the only header a module author compiles against.
//
// A module is a shared library listed in server.xml:
//     <modules><module src="modules/mymodule"/></modules>
// (".so" is appended). It exports
//     extern "C" const char* MODULE_NAME = "mymodule";        // optional
//     extern "C" void RegisterModule(const char** ppName, Interfaces::IModuleInterface* pInterface);
// With MODULE_NAME set, the server makes the namespace "module.NAME" (scripts also see it as
// "NAME") before calling RegisterModule; without it the module calls SetInternalName itself.
// A registration fails when the module calls SetError during it: the server then removes
// everything the module registered and closes the library.
//
// Every interface pointer the server hands out carries one reference that the module releases.
// All calls happen on the server's main thread. The slot order of every interface is fixed:
// never reorder, and never add virtual destructors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Interfaces {

typedef int32_t Result;

enum : Result
{
	RESULT_OK = 0,
	// Failed, with a message in the last-error text.
	RESULT_FAILED = -1,
	// No value to give, or the slot is already taken.
	RESULT_NOT_AVAILABLE = -2,
	// An index beyond the count, or a log level above 6.
	RESULT_OUT_OF_RANGE = -4,
	RESULT_NOT_SUPPORTED = -5,
	// A required pointer is null.
	RESULT_INVALID_ARGUMENT = -6,
	// Creation failed, a result is already set, or nothing to return.
	RESULT_OPERATION_FAILED = -7,
};

// 16 bytes, compared as two 64-bit words.
struct tUUID
{
	uint8_t m_rgBytes[16];
};

// The ids, as the 16 bytes in memory order.
constexpr tUUID ID_ModuleInterface = {{0xa8, 0xdd, 0x54, 0xf8, 0x5a, 0xfd, 0x38, 0x46, 0xb3, 0x91, 0x71, 0xfd, 0x58, 0xe5, 0x8d, 0x57}};
constexpr tUUID ID_DefineHandlers = {{0x8a, 0x74, 0x62, 0x05, 0x92, 0x73, 0x89, 0x44, 0xb2, 0xf5, 0x10, 0x60, 0x32, 0x7f, 0xa2, 0xc8}};
constexpr tUUID ID_ArgumentFactory = {{0x20, 0x07, 0xc3, 0x4a, 0x9f, 0x6d, 0xfd, 0x4d, 0xbc, 0x80, 0x6d, 0x6a, 0x02, 0x3d, 0xd0, 0xd1}};
constexpr tUUID ID_Scripting = {{0xc6, 0x55, 0x2d, 0xc1, 0x90, 0x5c, 0xa9, 0x41, 0xaa, 0x43, 0x5e, 0xe2, 0x71, 0x5c, 0x40, 0xa5}};
constexpr tUUID ID_ReflectedClass = {{0x5d, 0xf8, 0xa8, 0x0b, 0x86, 0x98, 0xff, 0x40, 0x8c, 0xf0, 0x90, 0xcb, 0x1f, 0x9a, 0x6d, 0x8a}};
constexpr tUUID ID_ReflectedNamespace = {{0xa7, 0xc5, 0x36, 0x72, 0xe2, 0x6f, 0x07, 0x46, 0xb7, 0x07, 0x9d, 0xbf, 0x40, 0x11, 0x24, 0xaf}};
constexpr tUUID ID_NativeState = {{0x63, 0xc8, 0xb5, 0x71, 0x85, 0x89, 0x8c, 0x4a, 0xbc, 0x68, 0xf5, 0x26, 0x4a, 0xee, 0x78, 0xf9}};
constexpr tUUID ID_Function = {{0x29, 0xb0, 0xca, 0x4b, 0x06, 0x1f, 0x41, 0x4d, 0x96, 0x25, 0x21, 0xd2, 0x77, 0x50, 0xb5, 0x01}};
constexpr tUUID ID_Dictionary = {{0x97, 0x82, 0x21, 0xd2, 0x6a, 0x37, 0xd5, 0x46, 0x93, 0x84, 0xfc, 0x43, 0xbf, 0x3b, 0x66, 0x34}};
constexpr tUUID ID_Array = {{0x65, 0xef, 0x2b, 0xb8, 0x8a, 0x9b, 0x1e, 0x40, 0x93, 0xdf, 0xae, 0xf0, 0x5d, 0xa6, 0x5e, 0x8a}};
constexpr tUUID ID_Argument = {{0xdb, 0x3b, 0x90, 0xf3, 0x5e, 0x42, 0x9d, 0x4b, 0xac, 0x1b, 0x6b, 0x10, 0xc5, 0x02, 0xbf, 0x63}};
constexpr tUUID ID_Stream = {{0x66, 0x6f, 0xd2, 0x36, 0x21, 0x3e, 0x51, 0x42, 0x85, 0x8b, 0x91, 0xd0, 0x1d, 0xcb, 0x9c, 0xae}};
constexpr tUUID ID_BaseObject = {{0x37, 0x85, 0x07, 0x8d, 0x8f, 0xe5, 0x73, 0x43, 0x84, 0x87, 0x5d, 0x2d, 0x09, 0xe6, 0x74, 0x15}};

inline bool SameId(const tUUID& a, const tUUID& b)
{
	for (int i = 0; i < 16; ++i)
		if (a.m_rgBytes[i] != b.m_rgBytes[i])
			return false;
	return true;
}

class INativeState;
class IReflectedClass;
class IReflectedNamespace;
class IDefineHandlers;
class IScripting;
class IArgument;
class IArray;
class IDictionary;
class IFunction;
class IStream;
class IBaseObject;

// A module's script-callable function: true on success, false after SetError.
typedef bool (*tModuleFunction)(INativeState* pState, int32_t iArgumentCount, void* pUser);
// Called when an object given a destructor is destroyed.
typedef void (*tModuleDestructor)(IBaseObject* pObject, void* pData);

class IUnknown
{
public:
	// The object itself under its own id (one more reference), or one of the conversions each
	// interface lists; -5 for any other id, -6 for a null out pointer.
	virtual Result GetInterface(const tUUID& id, void** ppOut) = 0;
	virtual uint32_t AddRef() = 0;
	virtual uint32_t Release() = 0;
};

class IModuleInterface : public IUnknown
{
public:
	virtual Result GetAPIVersion(int32_t* piMajor, int32_t* piMinor) = 0;
	// ID_ArgumentFactory: an IArgumentFactory; ID_BaseObject: a new plain object.
	virtual Result CreateInstance(const tUUID& id, void** ppOut) = 0;
	virtual Result GetScripting(IScripting** ppOut) = 0;
	virtual Result GetNamespace(IReflectedNamespace** ppOut) = 0;
	virtual Result SetInternalName(const char* szName) = 0;
	// Levels 0 to 6 as the server's log has them.
	virtual Result Log(int32_t iLevel, const char* szText) = 0;
	virtual void SetError(const char* szText) = 0;
	// Valid until the next call.
	virtual const char* GetError() = 0;
};

class IScripting : public IUnknown
{
public:
	virtual Result GetGlobal(IReflectedNamespace** ppOut) = 0;
	virtual void CollectGarbage() = 0;
	virtual Result GetDefineHandlers(IDefineHandlers** ppOut) = 0;
};

class IDefineHandlers : public IUnknown
{
public:
	virtual Result DefineSigned(const char* szName, int32_t iValue) = 0;
	virtual Result DefineUnsigned(const char* szName, uint32_t uiValue) = 0;
};

class IReflectedNamespace : public IUnknown
{
public:
	virtual void Clear() = 0;
	virtual Result GetNamespace(const char* szName, IReflectedNamespace** ppOut) = 0;
	virtual Result AddNamespace(const char* szName, IReflectedNamespace** ppOut) = 0;
	// The mask is the server's argument mask ("i" integer, "s" string, "|" optional after, ...).
	virtual Result RegisterFunction(const char* szName, const char* szMask, tModuleFunction pfnFunction, void* pUser) = 0;
	// The type byte is a script value tag; no setter makes the property read-only.
	virtual Result AddProperty(void* pUser, const char* szName, uint8_t ucType, tModuleFunction pfnGetter, tModuleFunction pfnSetter) = 0;
	virtual Result NewClass(IReflectedClass** ppOut, const char* szName, IReflectedClass* pBase) = 0;
	virtual const char* GetName() = 0;
};

class IReflectedClass : public IUnknown
{
public:
	virtual const char* GetName() = 0;
	virtual void Clear() = 0;
	// 0 when this class is the other or derives from it, 1 when not, -6 for null.
	virtual Result IsA(IReflectedClass* pOther) = 0;
	virtual Result RegisterConstructor(const char* szMask, tModuleFunction pfnFunction, void* pUser) = 0;
	virtual Result RegisterClone(tModuleFunction pfnFunction, void* pUser) = 0;
	virtual Result RegisterMove(tModuleFunction pfnFunction, void* pUser) = 0;
	virtual Result RegisterToString(tModuleFunction pfnFunction, void* pUser) = 0;
	virtual Result RegisterFunction(const char* szName, const char* szMask, tModuleFunction pfnFunction, void* pUser) = 0;
	virtual Result AddProperty(void* pUser, const char* szName, uint8_t ucType, tModuleFunction pfnGetter, tModuleFunction pfnSetter) = 0;
};

// A server object. GetInterface with ID_Stream gives the stream of a script Stream object.
class IBaseObject : public IUnknown
{
public:
	virtual Result SetPrivate(void* pPrivate) = 0;
	virtual void* GetPrivate() = 0;
	virtual Result IsA(IReflectedClass* pClass) = 0;
	// -6 for a null function, -2 when the object already has one.
	virtual Result AddDestructor(tModuleDestructor pfnDestructor, void* pData) = 0;
	virtual Result AssignClass(IReflectedClass* pClass) = 0;
	virtual Result GetReflectedClass(IReflectedClass** ppOut) = 0;
};

// A script value. GetInterface also gives IArray for an array, IDictionary for a map and
// IFunction for a function.
class IArgument : public IUnknown
{
public:
	virtual Result Clone(IArgument** ppOut) = 0;
	virtual uint8_t GetType() = 0;
	virtual const char* GetTypeName() = 0;
	virtual bool IsNull() = 0;
	virtual bool IsBoolean() = 0;
	virtual bool IsString() = 0;
	virtual bool IsObject() = 0;
	virtual bool IsVector2D() = 0;
	virtual bool IsVector3D() = 0;
	virtual bool IsVector4D() = 0;
	virtual bool IsMatrix4x4() = 0;
	virtual bool IsNumber() = 0;
	virtual bool IsArray() = 0;
	virtual bool IsDictionary() = 0;
	virtual bool IsFunction() = 0;
	virtual bool ToBoolean() = 0;
	// The value's own bytes, valid while the value lives.
	virtual Result ToString(const char** ppText, size_t* pLength) = 0;
	virtual Result ToObject(IBaseObject** ppOut, IReflectedClass* pClass) = 0;
	virtual Result ToVector2D(float* pX, float* pY) = 0;
	virtual Result ToVector3D(float* pX, float* pY, float* pZ) = 0;
	virtual Result ToVector4D(float* pX, float* pY, float* pZ, float* pW) = 0;
	virtual Result ToMatrix4x4(float* pMatrix16) = 0;
	virtual int32_t ToInt32() = 0;
	virtual uint32_t ToUInt32() = 0;
	virtual int64_t ToInt64() = 0;
	virtual uint64_t ToUInt64() = 0;
	virtual float ToSingle() = 0;
	virtual double ToDouble() = 0;
	virtual Result ToFunction(IFunction** ppOut) = 0;
	virtual Result ToStream(IStream** ppOut) = 0;
};

class IArray : public IUnknown
{
public:
	virtual size_t GetCount() = 0;
	virtual Result GetAt(size_t index, IArgument** ppOut) = 0;
	virtual void Clear() = 0;
	virtual Result Resize(size_t count) = 0;
	// Appends a clone.
	virtual Result Insert(IArgument* pValue) = 0;
	virtual Result Move(IArray* pDestination) = 0;
};

class IDictionary : public IUnknown
{
public:
	virtual void Clear() = 0;
	virtual Result Resize(size_t count) = 0;
	virtual Result Remove(const char* szKey) = 0;
	virtual Result Get(const char* szKey, IArgument** ppOut) = 0;
	virtual Result Set(const char* szKey, IArgument* pValue) = 0;
};

// Streams can be passed and returned, not read, through the module interface.
class IStream : public IUnknown
{
};

class IFunction : public IUnknown
{
public:
	// Appends the function's result to the results, when given.
	virtual Result Call(IArray* pArguments, IArray* pResults) = 0;
};

class IArgumentFactory : public IUnknown
{
public:
	virtual Result CreateNull(IArgument** ppOut) = 0;
	virtual Result CreateBoolean(IArgument** ppOut, bool bValue) = 0;
	virtual Result CreateString(IArgument** ppOut, const char* pText, size_t length) = 0;
	virtual Result CreateStringZ(IArgument** ppOut, const char* szText) = 0;
	virtual Result CreateObject(IArgument** ppOut, IBaseObject* pObject) = 0;
	virtual Result CreateVector2D(IArgument** ppOut, float x, float y) = 0;
	virtual Result CreateVector3D(IArgument** ppOut, float x, float y, float z) = 0;
	// Not supported: -7.
	virtual Result CreateVector4D(IArgument** ppOut, float x, float y, float z, float w) = 0;
	virtual Result CreateMatrix4x4(IArgument** ppOut, const float* pMatrix16) = 0;
	virtual Result CreateInt32(IArgument** ppOut, int32_t iValue) = 0;
	virtual Result CreateUInt32(IArgument** ppOut, uint32_t uiValue) = 0;
	virtual Result CreateInt64(IArgument** ppOut, int64_t llValue) = 0;
	virtual Result CreateUInt64(IArgument** ppOut, uint64_t ullValue) = 0;
	virtual Result CreateSingle(IArgument** ppOut, float fValue) = 0;
	virtual Result CreateDouble(IArgument** ppOut, double dValue) = 0;
	virtual Result CreateArray(IArgument** ppOut) = 0;
	virtual Result CreateDictionary(IArgument** ppOut) = 0;
	virtual Result CreateUndefined(IArgument** ppOut) = 0;
	virtual Result CreateFunction(IArgument** ppOut, IScripting* pScripting, tModuleFunction pfnFunction, void* pUser) = 0;
};

// The frame a module function is called with; valid only during the call.
class INativeState : public IUnknown
{
public:
	virtual void SetError(const char* szFormat, ...) = 0;
	virtual Result GetArgument(int32_t iIndex, IArgument** ppOut) = 0;
	virtual bool CheckBoolean(int32_t iIndex, bool* pValue) = 0;
	virtual bool CheckInt32(int32_t iIndex, int32_t* pValue) = 0;
	virtual bool CheckUInt32(int32_t iIndex, uint32_t* pValue) = 0;
	virtual bool CheckInt64(int32_t iIndex, int64_t* pValue) = 0;
	virtual bool CheckUInt64(int32_t iIndex, uint64_t* pValue) = 0;
	virtual bool CheckSingle(int32_t iIndex, float* pValue) = 0;
	virtual bool CheckDouble(int32_t iIndex, double* pValue) = 0;
	// The text (valid during the call) or null.
	virtual const char* CheckString(int32_t iIndex, size_t* pLength) = 0;
	virtual bool CheckVector2D(int32_t iIndex, float* pX, float* pY) = 0;
	virtual bool CheckVector3D(int32_t iIndex, float* pX, float* pY, float* pZ) = 0;
	// Always false.
	virtual bool CheckVector4D(int32_t iIndex, float* pX, float* pY, float* pZ, float* pW) = 0;
	virtual bool CheckMatrix4x4(int32_t iIndex, float* pMatrix16) = 0;
	virtual bool CheckClass(IReflectedClass* pClass, int32_t iIndex, bool bNullable, IBaseObject** ppOut) = 0;
	virtual bool CheckObject(int32_t iIndex, IBaseObject** ppOut) = 0;
	virtual bool CheckFunction(int32_t iIndex, IFunction** ppOut) = 0;
	// Always fails, giving null.
	virtual bool CheckStream(int32_t iIndex, IStream** ppOut) = 0;
	virtual bool CheckThis(IBaseObject** ppOut, IReflectedClass* pClass) = 0;
	virtual Result GetThis(IBaseObject** ppOut, IReflectedClass* pClass) = 0;
	virtual Result Return(IArgument* pValue) = 0;
	virtual Result ReturnNull() = 0;
	virtual Result ReturnUndefined() = 0;
	virtual Result ReturnBoolean(bool bValue) = 0;
	virtual Result ReturnString(const char* pText, size_t length) = 0;
	virtual Result ReturnStringZ(const char* szText) = 0;
	virtual Result ReturnInt32(int32_t iValue) = 0;
	virtual Result ReturnUInt32(uint32_t uiValue) = 0;
	virtual Result ReturnInt64(int64_t llValue) = 0;
	virtual Result ReturnUInt64(uint64_t ullValue) = 0;
	virtual Result ReturnSingle(float fValue) = 0;
	virtual Result ReturnDouble(double dValue) = 0;
	virtual Result ReturnVector2D(float x, float y) = 0;
	virtual Result ReturnVector3D(float x, float y, float z) = 0;
	// Not supported: -7.
	virtual Result ReturnVector4D(float x, float y, float z, float w) = 0;
	virtual Result ReturnMatrix4x4(const float* pMatrix16) = 0;
	virtual Result ReturnObject(IBaseObject* pObject) = 0;
	virtual Result ReturnStream(IStream* pStream) = 0;
};

}
