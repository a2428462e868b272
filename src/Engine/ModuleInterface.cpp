/*
 * Presents engine internals to loaded modules through reference-counted Interfaces wrappers:
 * reflected namespaces and classes, defines, script values, arrays, dictionaries, functions,
 * objects and the frame of a native call. Wrappers made from one CModuleInterfaceImpl share its
 * CModuleJournal, and each registration made through them records a step that puts things back, so
 * Undo can remove what a module added. A new wrapper starts with one reference, which Give or Make
 * hands to the caller; GetInterface with the wrapper's own id adds a reference, and Convert
 * creates separate wrappers for other views. Script calls into module functions go through
 * g_pfnCallModuleFunction, installed by the constructor, which wraps each CNativeState in a frame
 * that lives on the stack for that call.
 */
#include "Engine/ModuleInterface.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Engine/AstrelNative.h"
#include "Engine/Context.h"
#include "Engine/DefineHandlers.h"
#include "Engine/Reflection.h"
#include "Engine/Scripting.h"

using namespace Interfaces;

namespace Astrel3D {

void CModuleJournal::Undo()
{
	// Closes the journal, then runs the steps last-first, so that, for example, a function added
	// to a namespace is removed before the namespace itself.
	m_bOpen = false;
	for (auto it = m_Undo.rbegin(); it != m_Undo.rend(); ++it)
		(*it)();
	// Cleared afterwards, so a second Undo does nothing.
	m_Undo.clear();
}

namespace {

// Shared by every wrapper made from one module interface, so all of that module's registrations go
// into the same journal.
typedef std::shared_ptr<CModuleJournal> tJournal;

// Reference counting and the own-id answer every wrapper shares; Convert adds the conversions
// an interface lists.
template<class I>
class TUnknown : public I
{
public:
	explicit TUnknown(const tUUID& id) : m_Id(id) {}
	virtual ~TUnknown() = default;

	// *ppOut is nulled first, so any failure leaves it null. Only the wrapper's own id returns
	// this same object; other ids go to Convert.
	Result GetInterface(const tUUID& id, void** ppOut) override
	{
		if (!ppOut)
			return RESULT_INVALID_ARGUMENT;
		*ppOut = nullptr;
		if (SameId(id, m_Id))
		{
			AddRef();
			*ppOut = static_cast<I*>(this);
			return RESULT_OK;
		}
		return Convert(id, ppOut);
	}
	uint32_t AddRef() override { return ++m_uiRefCount; }
	// Deletes the wrapper when its last reference goes; the count starts at 1 for the creator.
	uint32_t Release() override
	{
		uint32_t uiCount = --m_uiRefCount;
		if (uiCount == 0)
			delete this;
		return uiCount;
	}

protected:
	virtual Result Convert(const tUUID&, void**) { return RESULT_NOT_SUPPORTED; }

private:
	tUUID m_Id;
	uint32_t m_uiRefCount = 1;
};

// Passes the creator's reference on to the caller. Without an out pointer the object is released
// so that it does not leak, and a null object is reported as RESULT_OPERATION_FAILED.
template<class T>
Result Give(T* pObject, T** ppOut)
{
	if (!ppOut)
	{
		if (pObject)
			pObject->Release();
		return RESULT_INVALID_ARGUMENT;
	}
	*ppOut = pObject;
	return pObject ? RESULT_OK : RESULT_OPERATION_FAILED;
}

// Declared early so that wrappers defined above the implementations can hand out argument and
// object wrappers.
IArgument* WrapArgument(CArgument* pValue);
IBaseObject* WrapObject(CBaseObject* pObject, const tJournal& pJournal);

class CReflectedClassImpl : public TUnknown<IReflectedClass>
{
public:
	CReflectedClassImpl(ReflectedClass* pClass, tJournal pJournal)
		: TUnknown(ID_ReflectedClass), m_pClass(pClass), m_pJournal(std::move(pJournal))
	{
	}

	const char* GetName() override { return m_pClass->GetName(); }
	void Clear() override { m_pClass->Clear(); }
	Result IsA(IReflectedClass* pOther) override
	{
		ReflectedClass* pClass = Unwrap(pOther);
		if (!pClass)
			return RESULT_INVALID_ARGUMENT;
		// Returns 0 when this class is pOther or derives from it, 1 when it does not, and
		// RESULT_INVALID_ARGUMENT when pOther is not one of these wrappers.
		return m_pClass->IsA(pClass) ? 0 : 1;
	}
	Result RegisterConstructor(const char* szMask, tModuleFunction pfnFunction, void* pUser) override
	{
		return SetSpecial(m_pClass->m_Constructor, szMask, pfnFunction, pUser);
	}
	// Clone, Move and ToString take no mask; only the constructor takes one.
	Result RegisterClone(tModuleFunction pfnFunction, void* pUser) override { return SetSpecial(m_pClass->m_Clone, "", pfnFunction, pUser); }
	Result RegisterMove(tModuleFunction pfnFunction, void* pUser) override { return SetSpecial(m_pClass->m_Move, "", pfnFunction, pUser); }
	Result RegisterToString(tModuleFunction pfnFunction, void* pUser) override
	{
		return SetSpecial(m_pClass->m_ToString, "", pfnFunction, pUser);
	}
	Result RegisterFunction(const char* szName, const char* szMask, tModuleFunction pfnFunction, void* pUser) override
	{
		if (!szName || !pfnFunction)
			return RESULT_INVALID_ARGUMENT;
		ReflectedFunction* pFunction = m_pClass->RegisterFunction(szName, szMask ? szMask : "", pfnFunction, pUser, false);
		ReflectedClass* pClass = m_pClass;
		// The lambda captures raw pointers, so Undo relies on the class and function still
		// existing when it runs.
		m_pJournal->Record([pClass, pFunction] { pClass->Remove(pFunction); });
		return RESULT_OK;
	}
	Result AddProperty(void* pUser, const char* szName, uint8_t ucType, tModuleFunction pfnGetter, tModuleFunction pfnSetter) override
	{
		if (!szName || !pfnGetter)
			return RESULT_INVALID_ARGUMENT;
		ReflectedProperty* pProperty = m_pClass->AddProperty(pUser, szName, ucType, nullptr, nullptr);
		// Class properties register their accessors with the mask "t", namespace properties with
		// an empty mask.
		pProperty->m_Getter.SetModule("", "t", pfnGetter);
		if (pfnSetter)
			pProperty->m_Setter.SetModule("", "t", pfnSetter);
		ReflectedClass* pClass = m_pClass;
		m_pJournal->Record([pClass, pProperty] { pClass->Remove(pProperty); });
		return RESULT_OK;
	}

	static ReflectedClass* Unwrap(IReflectedClass* pClass)
	{
		// dynamic_cast accepts only wrappers made in this file; any other implementation of the
		// interface gives null.
		CReflectedClassImpl* pImpl = dynamic_cast<CReflectedClassImpl*>(pClass);
		return pImpl ? pImpl->m_pClass : nullptr;
	}

	ReflectedClass* m_pClass;

private:
	Result SetSpecial(tReflectedSpecial& special, const char* szMask, tModuleFunction pfnFunction, void* pUser)
	{
		if (!pfnFunction)
			return RESULT_INVALID_ARGUMENT;
		tReflectedSpecial* pSpecial = &special;
		// The previous handler, which may belong to the server or to another module, is copied
		// before it is overwritten so that Undo restores it.
		tReflectedSpecial before = special;
		m_pJournal->Record([pSpecial, before] { *pSpecial = before; });
		special.m_Function.SetModule("", szMask ? szMask : "", pfnFunction);
		special.m_pUser = pUser;
		return RESULT_OK;
	}

	tJournal m_pJournal;
};

class CReflectedNamespaceImpl : public TUnknown<IReflectedNamespace>
{
public:
	CReflectedNamespaceImpl(ReflectedNamespace* pNamespace, tJournal pJournal)
		: TUnknown(ID_ReflectedNamespace), m_pNamespace(pNamespace), m_pJournal(std::move(pJournal))
	{
	}

	void Clear() override { m_pNamespace->Clear(); }
	Result GetNamespace(const char* szName, IReflectedNamespace** ppOut) override
	{
		if (!szName || !ppOut)
			return RESULT_INVALID_ARGUMENT;
		ReflectedNamespace* pChild = m_pNamespace->GetNamespace(szName);
		if (!pChild)
		{
			*ppOut = nullptr;
			return RESULT_NOT_AVAILABLE;
		}
		// The child wrapper shares this journal, so registrations made through it are undone with
		// the module.
		return Give<IReflectedNamespace>(new CReflectedNamespaceImpl(pChild, m_pJournal), ppOut);
	}
	Result AddNamespace(const char* szName, IReflectedNamespace** ppOut) override
	{
		if (!szName || !ppOut)
			return RESULT_INVALID_ARGUMENT;
		*ppOut = nullptr;
		// An existing child of that name is reused, not duplicated.
		ReflectedNamespace* pChild = AddChild(m_pNamespace, szName, *m_pJournal);
		return Give<IReflectedNamespace>(new CReflectedNamespaceImpl(pChild, m_pJournal), ppOut);
	}
	Result RegisterFunction(const char* szName, const char* szMask, tModuleFunction pfnFunction, void* pUser) override
	{
		if (!szName || !pfnFunction)
			return RESULT_INVALID_ARGUMENT;
		ReflectedFunction* pFunction = m_pNamespace->RegisterFunction(szName, szMask ? szMask : "", pfnFunction, pUser, false);
		ReflectedNamespace* pNamespace = m_pNamespace;
		m_pJournal->Record([pNamespace, pFunction] { pNamespace->Remove(pFunction); });
		return RESULT_OK;
	}
	Result AddProperty(void* pUser, const char* szName, uint8_t ucType, tModuleFunction pfnGetter, tModuleFunction pfnSetter) override
	{
		if (!szName || !pfnGetter)
			return RESULT_INVALID_ARGUMENT;
		ReflectedProperty* pProperty = m_pNamespace->AddProperty(pUser, szName, ucType, nullptr, nullptr);
		pProperty->m_Getter.SetModule("", "", pfnGetter);
		if (pfnSetter)
			pProperty->m_Setter.SetModule("", "", pfnSetter);
		ReflectedNamespace* pNamespace = m_pNamespace;
		m_pJournal->Record([pNamespace, pProperty] { pNamespace->Remove(pProperty); });
		return RESULT_OK;
	}
	Result NewClass(IReflectedClass** ppOut, const char* szName, IReflectedClass* pBase) override
	{
		if (!ppOut || !szName)
			return RESULT_INVALID_ARGUMENT;
		*ppOut = nullptr;
		ReflectedClass* pBaseClass = pBase ? CReflectedClassImpl::Unwrap(pBase) : nullptr;
		// Only module classes can be extended; a server class, or a base that is not a wrapper
		// from this file, gives RESULT_NOT_SUPPORTED.
		if (pBase && (!pBaseClass || !pBaseClass->m_bModuleClass))
			return RESULT_NOT_SUPPORTED;
		ReflectedClass* pClass = m_pNamespace->NewClass(szName, pBaseClass);
		// Marking the class lets AssignClass and later NewClass calls accept it.
		pClass->m_bModuleClass = true;
		ReflectedNamespace* pNamespace = m_pNamespace;
		m_pJournal->Record([pNamespace, pClass] { pNamespace->Remove(pClass); });
		return Give<IReflectedClass>(new CReflectedClassImpl(pClass, m_pJournal), ppOut);
	}
	const char* GetName() override { return m_pNamespace->GetName(); }

	// The existing child, or a new one that the journal takes back if the module fails.
	static ReflectedNamespace* AddChild(ReflectedNamespace* pParent, const char* szName, CModuleJournal& journal)
	{
		// A namespace that already existed is returned without a journal step, so Undo never
		// removes what the module did not create.
		for (const auto& pChild : pParent->GetNamespaces())
			if (std::strcmp(pChild->GetName(), szName) == 0)
				return pChild.get();
		ReflectedNamespace* pChild = pParent->AddNamespace(szName);
		journal.Record([pParent, pChild] { pParent->RemoveNamespace(pChild); });
		return pChild;
	}

	ReflectedNamespace* m_pNamespace;

private:
	tJournal m_pJournal;
};

class CDefineHandlersImpl : public TUnknown<IDefineHandlers>
{
public:
	CDefineHandlersImpl(CDefineHandlers* pDefines, tJournal pJournal)
		: TUnknown(ID_DefineHandlers), m_pDefines(pDefines), m_pJournal(std::move(pJournal))
	{
	}
	Result DefineSigned(const char* szName, int32_t iValue) override
	{
		if (!szName)
			return RESULT_INVALID_ARGUMENT;
		Remember();
		m_pDefines->Define(szName, iValue);
		return RESULT_OK;
	}
	Result DefineUnsigned(const char* szName, uint32_t uiValue) override
	{
		if (!szName)
			return RESULT_INVALID_ARGUMENT;
		Remember();
		m_pDefines->DefineUnsigned(szName, uiValue);
		return RESULT_OK;
	}

private:
	void Remember()
	{
		CDefineHandlers* pDefines = m_pDefines;
		size_t count = pDefines->GetDefines().size();
		// Each define records the count before it. Undo runs the steps last-first: with 10
		// defines, two new ones record 10 and 11, and Undo truncates to 11 and then to 10.
		m_pJournal->Record([pDefines, count] { pDefines->Truncate(count); });
	}

	CDefineHandlers* m_pDefines;
	tJournal m_pJournal;
};

class CScriptingImpl : public TUnknown<IScripting>
{
public:
	CScriptingImpl(CScripting* pScripting, tJournal pJournal) : TUnknown(ID_Scripting), m_pScripting(pScripting), m_pJournal(std::move(pJournal)) {}
	Result GetGlobal(IReflectedNamespace** ppOut) override
	{
		return Give<IReflectedNamespace>(new CReflectedNamespaceImpl(m_pScripting->GetGlobal(), m_pJournal), ppOut);
	}
	void CollectGarbage() override { m_pScripting->CollectGarbage(); }
	Result GetDefineHandlers(IDefineHandlers** ppOut) override
	{
		if (!ppOut)
			return RESULT_INVALID_ARGUMENT;
		*ppOut = nullptr;
		// The engine may have no define handlers, and then RESULT_NOT_AVAILABLE is returned.
		if (!m_pScripting->GetDefineHandlers())
			return RESULT_NOT_AVAILABLE;
		return Give<IDefineHandlers>(new CDefineHandlersImpl(m_pScripting->GetDefineHandlers(), m_pJournal), ppOut);
	}

	static CScripting* Unwrap(IScripting* pScripting)
	{
		CScriptingImpl* pImpl = dynamic_cast<CScriptingImpl*>(pScripting);
		return pImpl ? pImpl->m_pScripting : nullptr;
	}

private:
	CScripting* m_pScripting;
	tJournal m_pJournal;
};

class CStreamImpl : public TUnknown<IStream>
{
public:
	explicit CStreamImpl(Stream* pStream) : TUnknown(ID_Stream), m_pStream(pStream) {}
	// Keeps the stream alive for as long as this wrapper exists.
	Strong<Stream> m_pStream;
};

// Runs when an object given a destructor by a module is destroyed, unless the module's
// registration failed and its code is gone.
class CModuleDestructor : public IUserData
{
public:
	CModuleDestructor(CBaseObject* pObject, tModuleDestructor pfnDestructor, void* pData, std::shared_ptr<bool> pDisarmed);
	~CModuleDestructor() override;

private:
	CBaseObject* m_pObject;
	tModuleDestructor m_pfnDestructor;
	void* m_pData;
	// Shared with the journal step that sets it, so an Undo after a failed registration stops this
	// destructor from calling module code.
	std::shared_ptr<bool> m_pDisarmed;
};

class CBaseObjectImpl : public TUnknown<IBaseObject>
{
public:
	// A borrowed wrapper holds no reference: the destructor record's, for an object going away.
	CBaseObjectImpl(CBaseObject* pObject, tJournal pJournal, bool bBorrowed = false)
		: TUnknown(ID_BaseObject), m_pJournal(std::move(pJournal)), m_pBorrowed(bBorrowed ? pObject : nullptr)
	{
		// Only an owning wrapper holds a strong reference; a borrowed one keeps just the raw
		// pointer.
		if (!bBorrowed)
			m_pObject = pObject;
	}

	Result SetPrivate(void* pPrivate) override
	{
		Get()->SetPrivate(pPrivate);
		return RESULT_OK;
	}
	void* GetPrivate() override { return Get()->GetPrivate(); }
	Result IsA(IReflectedClass* pClass) override
	{
		ReflectedClass* pReflected = CReflectedClassImpl::Unwrap(pClass);
		if (!pReflected)
			return RESULT_INVALID_ARGUMENT;
		ReflectedClass* pOwn = Get()->GetReflectedClass();
		return pOwn && pOwn->IsA(pReflected) ? 0 : 1;
	}
	Result AddDestructor(tModuleDestructor pfnDestructor, void* pData) override
	{
		if (!pfnDestructor)
			return RESULT_INVALID_ARGUMENT;
		// Fails when the object already has user data according to GetUser.
		if (Get()->GetUser())
			return RESULT_NOT_AVAILABLE;
		auto pDisarmed = std::make_shared<bool>(false);
		Get()->AddUserData(new CModuleDestructor(Get(), pfnDestructor, pData, pDisarmed));
		// Wrappers made from script values have no journal; their destructors are never disarmed
		// by Undo.
		if (m_pJournal)
			m_pJournal->Record([pDisarmed] { *pDisarmed = true; });
		return RESULT_OK;
	}
	Result AssignClass(IReflectedClass* pClass) override
	{
		ReflectedClass* pReflected = CReflectedClassImpl::Unwrap(pClass);
		if (!pReflected)
			return RESULT_INVALID_ARGUMENT;
		// Only a module's own classes, on objects that are not of one of the server's classes.
		ReflectedClass* pOld = Get()->GetReflectedClass();
		if (!pReflected->m_bModuleClass || (pOld && !pOld->m_bModuleClass))
			return RESULT_NOT_SUPPORTED;
		Get()->SetReflectedClass(pReflected);
		return RESULT_OK;
	}
	Result GetReflectedClass(IReflectedClass** ppOut) override
	{
		if (!ppOut)
			return RESULT_INVALID_ARGUMENT;
		*ppOut = nullptr;
		ReflectedClass* pClass = Get()->GetReflectedClass();
		if (!pClass)
			return RESULT_NOT_AVAILABLE;
		// Without a journal, a fresh one is made, so anything registered through that class
		// wrapper is not undone with any module.
		return Give<IReflectedClass>(new CReflectedClassImpl(pClass, m_pJournal ? m_pJournal : std::make_shared<CModuleJournal>()), ppOut);
	}

	// Borrowed wrappers read the raw pointer; owning ones read the strong reference.
	CBaseObject* Get() const { return m_pBorrowed ? m_pBorrowed : m_pObject.GetPointer(); }
	static CBaseObject* Unwrap(IBaseObject* pObject)
	{
		CBaseObjectImpl* pImpl = dynamic_cast<CBaseObjectImpl*>(pObject);
		return pImpl ? pImpl->Get() : nullptr;
	}

protected:
	Result Convert(const tUUID& id, void** ppOut) override
	{
		if (!SameId(id, ID_Stream))
			return RESULT_NOT_SUPPORTED;
		// Only script streams that hold a stream offer an IStream view; the new wrapper holds its
		// own reference to that stream.
		CScriptStream* pStream = dynamic_cast<CScriptStream*>(Get());
		if (!pStream || pStream->m_Value.IsNull())
			return RESULT_NOT_SUPPORTED;
		*ppOut = static_cast<IStream*>(new CStreamImpl(pStream->m_Value));
		return RESULT_OK;
	}

private:
	Strong<CBaseObject> m_pObject;
	tJournal m_pJournal;
	CBaseObject* m_pBorrowed;
};

CModuleDestructor::CModuleDestructor(CBaseObject* pObject, tModuleDestructor pfnDestructor, void* pData, std::shared_ptr<bool> pDisarmed)
	: m_pObject(pObject), m_pfnDestructor(pfnDestructor), m_pData(pData), m_pDisarmed(std::move(pDisarmed))
{
}

CModuleDestructor::~CModuleDestructor()
{
	if (*m_pDisarmed)
		return;
	// The wrapper is a local borrowed one, because the object is already being destroyed and must
	// not gain a reference. Its null journal keeps anything the callback does out of any module's
	// undo record.
	CBaseObjectImpl object(m_pObject, nullptr, true);
	m_pfnDestructor(&object, m_pData);
}

IBaseObject* WrapObject(CBaseObject* pObject, const tJournal& pJournal)
{
	// Null in gives null out; a wrapper made here holds a strong reference to the object.
	return pObject ? new CBaseObjectImpl(pObject, pJournal) : nullptr;
}

class CArrayImpl : public TUnknown<IArray>
{
public:
	explicit CArrayImpl(CArgumentArray* pArray) : TUnknown(ID_Array), m_pArray(pArray) {}
	size_t GetCount() override { return m_pArray->GetArrayCount(); }
	Result GetAt(size_t index, IArgument** ppOut) override
	{
		if (!ppOut)
			return RESULT_INVALID_ARGUMENT;
		*ppOut = nullptr;
		if (index >= m_pArray->GetArrayCount())
			return RESULT_OUT_OF_RANGE;
		return Give(WrapArgument(m_pArray->GetAt(index)), ppOut);
	}
	void Clear() override { m_pArray->Clear(); }
	Result Resize(size_t count) override
	{
		// Shrinking releases each popped element; growing fills with undefined values, so resizing
		// 3 elements to 5 adds two undefined values.
		while (m_pArray->GetArrayCount() > count)
			m_pArray->PopBack()->Release();
		while (m_pArray->GetArrayCount() < count)
			m_pArray->AddUndefined();
		return RESULT_OK;
	}
	Result Insert(IArgument* pValue) override;
	Result Move(IArray* pDestination) override
	{
		// Both ends must be wrappers from this file.
		CArrayImpl* pTarget = dynamic_cast<CArrayImpl*>(pDestination);
		if (!pTarget)
			return RESULT_INVALID_ARGUMENT;
		m_pArray->Move(pTarget->m_pArray);
		return RESULT_OK;
	}

	Strong<CArgumentArray> m_pArray;
};

class CDictionaryImpl : public TUnknown<IDictionary>
{
public:
	explicit CDictionaryImpl(CArgumentMap* pMap) : TUnknown(ID_Dictionary), m_pMap(pMap) {}
	void Clear() override { m_pMap->Clear(); }
	// Maps have no size to set, so this only reports success.
	Result Resize(size_t) override { return RESULT_OK; }
	Result Remove(const char* szKey) override
	{
		if (!szKey)
			return RESULT_INVALID_ARGUMENT;
		return m_pMap->Remove(szKey) ? RESULT_OK : RESULT_NOT_AVAILABLE;
	}
	Result Get(const char* szKey, IArgument** ppOut) override
	{
		if (!szKey || !ppOut)
			return RESULT_INVALID_ARGUMENT;
		*ppOut = nullptr;
		CArgument* pValue = m_pMap->Get(szKey);
		if (!pValue)
			return RESULT_NOT_AVAILABLE;
		return Give(WrapArgument(pValue), ppOut);
	}
	Result Set(const char* szKey, IArgument* pValue) override;

private:
	Strong<CArgumentMap> m_pMap;
};

class CFunctionImpl : public TUnknown<IFunction>
{
public:
	explicit CFunctionImpl(CFunction* pFunction) : TUnknown(ID_Function), m_pFunction(pFunction) {}
	Result Call(IArray* pArguments, IArray* pResults) override
	{
		// Either array may be omitted, but one given must be a wrapper from this file; missing
		// arguments become an empty array.
		CArrayImpl* pIn = pArguments ? dynamic_cast<CArrayImpl*>(pArguments) : nullptr;
		CArrayImpl* pOut = pResults ? dynamic_cast<CArrayImpl*>(pResults) : nullptr;
		if ((pArguments && !pIn) || (pResults && !pOut))
			return RESULT_INVALID_ARGUMENT;
		Strong<CArgumentArray> pEmpty;
		if (!pIn)
			pEmpty = Adopt(new CArgumentArray());
		Strong<CReturnValue> pResult = Adopt(new CReturnValue());
		if (!m_pFunction->IsCallable() || !m_pFunction->Call(pIn ? pIn->m_pArray.GetPointer() : pEmpty.GetPointer(), pResult))
			return RESULT_FAILED;
		// Only the first result is passed on, and it is appended to whatever pResults already
		// holds.
		if (pOut && pResult->GetArrayCount() > 0)
			pOut->m_pArray->Add(pResult->GetAt(0));
		return RESULT_OK;
	}

private:
	Strong<CFunction> m_pFunction;
};

class CArgumentImpl : public TUnknown<IArgument>
{
public:
	explicit CArgumentImpl(CArgument* pValue) : TUnknown(ID_Argument), m_pValue(pValue) {}

	Result Clone(IArgument** ppOut) override
	{
		if (!ppOut)
			return RESULT_INVALID_ARGUMENT;
		*ppOut = nullptr;
		CArgument* pCopy = m_pValue->Clone();
		if (!pCopy)
			return RESULT_NOT_AVAILABLE;
		*ppOut = new CArgumentImpl(pCopy);
		pCopy->Release();
		return RESULT_OK;
	}
	uint8_t GetType() override { return m_pValue->GetType(); }
	// Guards the type-name lookup against type codes at or past ARGUMENT_COUNT.
	const char* GetTypeName() override { return m_pValue->GetType() < ARGUMENT_COUNT ? m_pValue->GetTypeName() : "unknown"; }
	bool IsNull() override { return m_pValue->IsNull(); }
	bool IsBoolean() override { return m_pValue->IsBoolean(); }
	bool IsString() override { return m_pValue->GetType() == ARGUMENT_STRING; }
	bool IsObject() override { return m_pValue->IsObject(); }
	bool IsVector2D() override { return m_pValue->IsVector2D(); }
	bool IsVector3D() override { return m_pValue->IsVector3D(); }
	bool IsVector4D() override { return m_pValue->IsVector4D(); }
	bool IsMatrix4x4() override { return m_pValue->IsMatrix4x4(); }
	bool IsNumber() override { return m_pValue->IsNumber(); }
	bool IsArray() override { return m_pValue->IsArray(); }
	bool IsDictionary() override { return m_pValue->IsMap(); }
	bool IsFunction() override { return m_pValue->IsFunction(); }
	bool ToBoolean() override { return m_pValue->ToBoolean(); }
	Result ToString(const char** ppText, size_t* pLength) override
	{
		if (!ppText)
			return RESULT_INVALID_ARGUMENT;
		if (m_pValue->GetType() != ARGUMENT_STRING)
			return RESULT_NOT_SUPPORTED;
		size_t length = 0;
		*ppText = m_pValue->ToString(&length);
		if (pLength)
			*pLength = length;
		return RESULT_OK;
	}
	Result ToObject(IBaseObject** ppOut, IReflectedClass* pClass) override
	{
		if (!ppOut)
			return RESULT_INVALID_ARGUMENT;
		*ppOut = nullptr;
		ReflectedClass* pReflected = pClass ? CReflectedClassImpl::Unwrap(pClass) : nullptr;
		// Non-objects give RESULT_NOT_AVAILABLE without conversion; with a class, the conversion
		// goes through ToObject with that class.
		CBaseObject* pObject = !m_pValue->IsObject() ? nullptr : pReflected ? m_pValue->ToObject(pReflected) : m_pValue->ToObject();
		if (!pObject)
			return RESULT_NOT_AVAILABLE;
		*ppOut = WrapObject(pObject, nullptr);
		return RESULT_OK;
	}
	Result ToVector2D(float* pX, float* pY) override
	{
		CVector2D v;
		if (!pX || !pY)
			return RESULT_INVALID_ARGUMENT;
		if (!m_pValue->IsVector2D() || !m_pValue->ToVector2D(&v))
			return RESULT_NOT_SUPPORTED;
		*pX = v.x;
		*pY = v.y;
		return RESULT_OK;
	}
	Result ToVector3D(float* pX, float* pY, float* pZ) override
	{
		CVector3D v;
		if (!pX || !pY || !pZ)
			return RESULT_INVALID_ARGUMENT;
		if (!m_pValue->IsVector3D() || !m_pValue->ToVector3D(&v))
			return RESULT_NOT_SUPPORTED;
		*pX = v.x;
		*pY = v.y;
		*pZ = v.z;
		return RESULT_OK;
	}
	Result ToVector4D(float*, float*, float*, float*) override { return RESULT_NOT_SUPPORTED; }
	Result ToMatrix4x4(float* pMatrix16) override
	{
		CMatrix4x4 m;
		if (!pMatrix16)
			return RESULT_INVALID_ARGUMENT;
		if (!m_pValue->IsMatrix4x4() || !m_pValue->ToMatrix4x4(&m))
			return RESULT_NOT_SUPPORTED;
		std::memcpy(pMatrix16, m.m, sizeof(m.m));
		return RESULT_OK;
	}
	int32_t ToInt32() override { return Number<int32_t>(); }
	uint32_t ToUInt32() override { return Number<uint32_t>(); }
	int64_t ToInt64() override { return Number<int64_t>(); }
	uint64_t ToUInt64() override { return Number<uint64_t>(); }
	float ToSingle() override { return Number<float>(); }
	double ToDouble() override { return Number<double>(); }
	Result ToFunction(IFunction** ppOut) override
	{
		if (!ppOut)
			return RESULT_INVALID_ARGUMENT;
		*ppOut = nullptr;
		CFunction* pFunction = m_pValue->IsFunction() ? m_pValue->ToFunction() : nullptr;
		if (!pFunction)
			return RESULT_NOT_AVAILABLE;
		*ppOut = new CFunctionImpl(pFunction);
		return RESULT_OK;
	}
	Result ToStream(IStream** ppOut) override
	{
		if (!ppOut)
			return RESULT_INVALID_ARGUMENT;
		*ppOut = nullptr;
		Stream* pStream = m_pValue->ToStream();
		if (!pStream)
			return RESULT_NOT_AVAILABLE;
		*ppOut = new CStreamImpl(pStream);
		return RESULT_OK;
	}

	Strong<CArgument> m_pValue;

protected:
	Result Convert(const tUUID& id, void** ppOut) override
	{
		// Each view wraps the same underlying value, so changes made through the IArray or
		// IDictionary are seen in this argument.
		if (SameId(id, ID_Array) && m_pValue->IsArray())
			*ppOut = static_cast<IArray*>(new CArrayImpl(static_cast<CArgumentArray*>(m_pValue.GetPointer())));
		else if (SameId(id, ID_Dictionary) && m_pValue->IsMap())
			*ppOut = static_cast<IDictionary*>(new CDictionaryImpl(static_cast<CArgumentMap*>(m_pValue.GetPointer())));
		else if (SameId(id, ID_Function) && m_pValue->IsFunction() && m_pValue->ToFunction())
			*ppOut = static_cast<IFunction*>(new CFunctionImpl(m_pValue->ToFunction()));
		else
			return RESULT_NOT_SUPPORTED;
		return RESULT_OK;
	}

private:
	// A value that is not a number gives a zero-initialized T.
	template<class T>
	T Number()
	{
		T value = T();
		if (m_pValue->IsNumber())
			m_pValue->ToNumber(&value);
		return value;
	}
};

IArgument* WrapArgument(CArgument* pValue)
{
	return pValue ? new CArgumentImpl(pValue) : nullptr;
}

CArgument* UnwrapArgument(IArgument* pValue)
{
	CArgumentImpl* pImpl = dynamic_cast<CArgumentImpl*>(pValue);
	return pImpl ? pImpl->m_pValue.GetPointer() : nullptr;
}

Result CArrayImpl::Insert(IArgument* pValue)
{
	CArgument* pArgument = UnwrapArgument(pValue);
	if (!pArgument)
		return RESULT_INVALID_ARGUMENT;
	// The array is given the unwrapped value through Add, while Set on a dictionary uses SetCopy.
	m_pArray->Add(pArgument);
	return RESULT_OK;
}

Result CDictionaryImpl::Set(const char* szKey, IArgument* pValue)
{
	CArgument* pArgument = UnwrapArgument(pValue);
	if (!szKey || !pArgument)
		return RESULT_INVALID_ARGUMENT;
	m_pMap->SetCopy(szKey, pArgument);
	return RESULT_OK;
}

// A script function value made by a module: calls the module function with a fresh frame.
class CModuleFunction : public CFunction
{
public:
	CModuleFunction(CScripting* pScripting, tModuleFunction pfnFunction, void* pUser)
		: CFunction(pScripting), m_pfnFunction(pfnFunction), m_pUser(pUser)
	{
	}
	bool Call(const CArgumentArray* pArguments, CReturnValue* pResult) override
	{
		// The frame has no 'this'. The argument array is const here, but CNativeState takes a
		// non-const one.
		CNativeState state(m_pScripting, nullptr, const_cast<CArgumentArray*>(pArguments), pResult);
		// The call fails when no caller has been installed by InstallModuleCalls.
		return g_pfnCallModuleFunction && g_pfnCallModuleFunction(m_pfnFunction, &state, state.GetArgumentCount(), m_pUser);
	}

private:
	tModuleFunction m_pfnFunction;
	void* m_pUser;
};

class CArgumentFactoryImpl : public TUnknown<IArgumentFactory>
{
public:
	CArgumentFactoryImpl() : TUnknown(ID_ArgumentFactory) {}

	Result CreateNull(IArgument** ppOut) override { return Make(ppOut, new CArgument(ARGUMENT_NIL)); }
	Result CreateBoolean(IArgument** ppOut, bool bValue) override { return Make(ppOut, new CArgumentBoolean(bValue)); }
	Result CreateString(IArgument** ppOut, const char* pText, size_t length) override
	{
		// A null text is allowed only with length zero, and then gives an empty string.
		return Make(ppOut, pText || length == 0 ? new CArgumentString(pText ? pText : "", length) : nullptr);
	}
	Result CreateStringZ(IArgument** ppOut, const char* szText) override { return Make(ppOut, szText ? new CArgumentString(szText) : nullptr); }
	Result CreateObject(IArgument** ppOut, IBaseObject* pObject) override
	{
		CBaseObject* pNative = CBaseObjectImpl::Unwrap(pObject);
		return Make(ppOut, pNative ? pNative->CreateArgument() : nullptr);
	}
	Result CreateVector2D(IArgument** ppOut, float x, float y) override { return Make(ppOut, new CArgumentVector2D(CVector2D(x, y))); }
	Result CreateVector3D(IArgument** ppOut, float x, float y, float z) override
	{
		return Make(ppOut, new CArgumentVector3D(CVector3D(x, y, z)));
	}
	Result CreateVector4D(IArgument** ppOut, float, float, float, float) override { return Make(ppOut, nullptr); }
	Result CreateMatrix4x4(IArgument** ppOut, const float* pMatrix16) override
	{
		if (!pMatrix16)
			return Make(ppOut, nullptr);
		CMatrix4x4 m;
		std::memcpy(m.m, pMatrix16, sizeof(m.m));
		return Make(ppOut, new CArgumentMatrix4x4(m));
	}
	Result CreateInt32(IArgument** ppOut, int32_t iValue) override { return Make(ppOut, new CArgumentInteger(iValue)); }
	Result CreateUInt32(IArgument** ppOut, uint32_t uiValue) override
	{
		// The bits are reinterpreted as int32: 3000000000 is stored as -1294967296. CreateUInt64
		// does the same for values above INT64_MAX.
		return Make(ppOut, new CArgumentInteger(static_cast<int32_t>(uiValue)));
	}
	Result CreateInt64(IArgument** ppOut, int64_t llValue) override { return Make(ppOut, new CArgumentLongInteger(llValue)); }
	Result CreateUInt64(IArgument** ppOut, uint64_t ullValue) override
	{
		return Make(ppOut, new CArgumentLongInteger(static_cast<int64_t>(ullValue)));
	}
	Result CreateSingle(IArgument** ppOut, float fValue) override { return Make(ppOut, new CArgumentFloat(fValue)); }
	Result CreateDouble(IArgument** ppOut, double dValue) override { return Make(ppOut, new CArgumentDouble(dValue)); }
	Result CreateArray(IArgument** ppOut) override { return Make(ppOut, new CArgumentArray()); }
	Result CreateDictionary(IArgument** ppOut) override { return Make(ppOut, new CArgumentMap()); }
	Result CreateUndefined(IArgument** ppOut) override { return Make(ppOut, new CArgument(ARGUMENT_UNDEFINED)); }
	Result CreateFunction(IArgument** ppOut, IScripting* pScripting, tModuleFunction pfnFunction, void* pUser) override
	{
		CScripting* pNative = pScripting ? CScriptingImpl::Unwrap(pScripting) : nullptr;
		if (!pNative || !pfnFunction)
			return Make(ppOut, nullptr);
		// Adopt takes over the new function's first reference, and the script function value built
		// from it is what the wrapper holds.
		Strong<CFunction> pFunction = Adopt<CFunction>(new CModuleFunction(pNative, pfnFunction, pUser));
		return Make(ppOut, new CArgumentFunction(pFunction));
	}

private:
	// Takes over the value's reference.
	static Result Make(IArgument** ppOut, CArgument* pValue)
	{
		if (!ppOut)
		{
			if (pValue)
				pValue->Release();
			return RESULT_INVALID_ARGUMENT;
		}
		*ppOut = nullptr;
		if (!pValue)
			return RESULT_OPERATION_FAILED;
		*ppOut = new CArgumentImpl(pValue);
		// The wrapper now holds its own reference, so the one from the new value is dropped.
		pValue->Release();
		return RESULT_OK;
	}
};

// The frame a module function sees: it lives on the stack for the one call.
class CNativeStateImpl : public INativeState
{
public:
	explicit CNativeStateImpl(CNativeState* pState) : m_pState(pState) {}

	Result GetInterface(const tUUID& id, void** ppOut) override
	{
		if (!ppOut)
			return RESULT_INVALID_ARGUMENT;
		*ppOut = nullptr;
		if (!SameId(id, ID_NativeState))
			return RESULT_NOT_SUPPORTED;
		*ppOut = static_cast<INativeState*>(this);
		return RESULT_OK;
	}
	// The frame is the call's: counting it changes nothing.
	uint32_t AddRef() override { return 1; }
	uint32_t Release() override { return 1; }

	void SetError(const char* szFormat, ...) override
	{
		// Messages are cut off at 4095 bytes. They pass through "%s", so any '%' in the module's
		// text is not read as a format.
		char szMessage[4096];
		va_list args;
		va_start(args, szFormat);
		vsnprintf(szMessage, sizeof(szMessage), szFormat ? szFormat : "", args);
		va_end(args);
		m_pState->Error("%s", szMessage);
	}
	Result GetArgument(int32_t iIndex, IArgument** ppOut) override
	{
		if (!ppOut)
			return RESULT_INVALID_ARGUMENT;
		*ppOut = nullptr;
		CArgument* pValue = m_pState->GetArgument(iIndex);
		// A missing argument gives RESULT_OUT_OF_RANGE.
		if (!pValue)
			return RESULT_OUT_OF_RANGE;
		*ppOut = WrapArgument(pValue);
		return RESULT_OK;
	}
	bool CheckBoolean(int32_t iIndex, bool* pValue) override { return pValue && m_pState->CheckBoolean(iIndex, pValue); }
	bool CheckInt32(int32_t iIndex, int32_t* pValue) override { return pValue && m_pState->CheckNumber(iIndex, pValue); }
	bool CheckUInt32(int32_t iIndex, uint32_t* pValue) override { return pValue && m_pState->CheckNumber(iIndex, pValue); }
	bool CheckInt64(int32_t iIndex, int64_t* pValue) override { return pValue && m_pState->CheckNumber(iIndex, pValue); }
	bool CheckUInt64(int32_t iIndex, uint64_t* pValue) override { return pValue && m_pState->CheckNumber(iIndex, pValue); }
	bool CheckSingle(int32_t iIndex, float* pValue) override { return pValue && m_pState->CheckNumber(iIndex, pValue); }
	bool CheckDouble(int32_t iIndex, double* pValue) override { return pValue && m_pState->CheckNumber(iIndex, pValue); }
	// Unlike the checks above, a null length pointer is handed on to CNativeState.
	const char* CheckString(int32_t iIndex, size_t* pLength) override { return m_pState->CheckString(iIndex, pLength); }
	bool CheckVector2D(int32_t iIndex, float* pX, float* pY) override
	{
		CVector2D v;
		if (!pX || !pY || !m_pState->CheckVector2D(iIndex, &v))
			return false;
		*pX = v.x;
		*pY = v.y;
		return true;
	}
	bool CheckVector3D(int32_t iIndex, float* pX, float* pY, float* pZ) override
	{
		CVector3D v;
		if (!pX || !pY || !pZ || !m_pState->CheckVector3D(iIndex, &v))
			return false;
		*pX = v.x;
		*pY = v.y;
		*pZ = v.z;
		return true;
	}
	bool CheckVector4D(int32_t, float*, float*, float*, float*) override { return false; }
	bool CheckMatrix4x4(int32_t iIndex, float* pMatrix16) override
	{
		CMatrix4x4 m;
		if (!pMatrix16 || !m_pState->CheckMatrix4x4(iIndex, &m))
			return false;
		std::memcpy(pMatrix16, m.m, sizeof(m.m));
		return true;
	}
	bool CheckClass(IReflectedClass* pClass, int32_t iIndex, bool bNullable, IBaseObject** ppOut) override
	{
		if (!ppOut)
			return false;
		*ppOut = nullptr;
		CBaseObject* pObject = nullptr;
		if (!m_pState->CheckClass(CReflectedClassImpl::Unwrap(pClass), iIndex, bNullable, &pObject))
			return false;
		*ppOut = pObject ? WrapObject(pObject, nullptr) : nullptr;
		return true;
	}
	bool CheckObject(int32_t iIndex, IBaseObject** ppOut) override
	{
		if (!ppOut)
			return false;
		*ppOut = nullptr;
		CBaseObject* pObject = m_pState->CheckReferenceable(iIndex);
		if (!pObject)
			return false;
		*ppOut = WrapObject(pObject, nullptr);
		return true;
	}
	bool CheckFunction(int32_t iIndex, IFunction** ppOut) override
	{
		if (!ppOut)
			return false;
		*ppOut = nullptr;
		CFunction* pFunction = m_pState->CheckFunction(iIndex);
		if (!pFunction)
			return false;
		*ppOut = new CFunctionImpl(pFunction);
		return true;
	}
	// Streams cannot be taken from arguments through this frame, so this always fails.
	bool CheckStream(int32_t, IStream** ppOut) override
	{
		if (ppOut)
			*ppOut = nullptr;
		return false;
	}
	bool CheckThis(IBaseObject** ppOut, IReflectedClass* pClass) override
	{
		if (!ppOut)
			return false;
		*ppOut = nullptr;
		CBaseObject* pObject = nullptr;
		if (!m_pState->GetThis(pClass ? CReflectedClassImpl::Unwrap(pClass) : nullptr, &pObject))
			return false;
		*ppOut = WrapObject(pObject, nullptr);
		return true;
	}
	Result GetThis(IBaseObject** ppOut, IReflectedClass* pClass) override
	{
		if (!ppOut)
			return RESULT_INVALID_ARGUMENT;
		*ppOut = nullptr;
		// Unlike CheckThis, this reads m_pThis directly; with no class given, any 'this' is
		// accepted.
		CBaseObject* pObject = m_pState->m_pThis;
		if (!pObject)
			return RESULT_NOT_SUPPORTED;
		ReflectedClass* pReflected = pClass ? CReflectedClassImpl::Unwrap(pClass) : nullptr;
		if (pReflected)
		{
			ReflectedClass* pOwn = pObject->GetReflectedClass();
			if (!pOwn || !pOwn->IsA(pReflected))
			{
				// A 'this' of the wrong class sets a script error as well as returning
				// RESULT_FAILED.
				m_pState->Error("%s expected for 'this'", pReflected->GetName());
				return RESULT_FAILED;
			}
		}
		*ppOut = WrapObject(pObject, nullptr);
		return RESULT_OK;
	}

	Result Return(IArgument* pValue) override
	{
		CArgument* pArgument = UnwrapArgument(pValue);
		if (!pArgument)
			return RESULT_INVALID_ARGUMENT;
		// The lambdas capture by reference, which is sound only because Set runs them before
		// returning.
		return Set([&] { m_pState->Return(pArgument); });
	}
	Result ReturnNull() override { return Set([&] { m_pState->ReturnNull(); }); }
	Result ReturnUndefined() override { return Set([&] { m_pState->ReturnUndefined(); }); }
	Result ReturnBoolean(bool bValue) override { return Set([&] { m_pState->ReturnBoolean(bValue); }); }
	Result ReturnString(const char* pText, size_t length) override
	{
		if (!pText && length)
			return RESULT_INVALID_ARGUMENT;
		return Set([&] { m_pState->ReturnString(pText ? pText : "", length); });
	}
	Result ReturnStringZ(const char* szText) override
	{
		if (!szText)
			return RESULT_INVALID_ARGUMENT;
		return Set([&] { m_pState->ReturnString(szText); });
	}
	Result ReturnInt32(int32_t iValue) override { return Set([&] { m_pState->ReturnNumber(iValue); }); }
	// The same reinterpretation as CreateUInt32: values above INT32_MAX come back negative.
	Result ReturnUInt32(uint32_t uiValue) override { return Set([&] { m_pState->ReturnNumber(static_cast<int32_t>(uiValue)); }); }
	Result ReturnInt64(int64_t llValue) override { return Set([&] { m_pState->ReturnNumber(llValue); }); }
	Result ReturnUInt64(uint64_t ullValue) override { return Set([&] { m_pState->ReturnNumber(static_cast<int64_t>(ullValue)); }); }
	Result ReturnSingle(float fValue) override { return Set([&] { m_pState->ReturnNumber(fValue); }); }
	Result ReturnDouble(double dValue) override { return Set([&] { m_pState->ReturnNumber(dValue); }); }
	Result ReturnVector2D(float x, float y) override { return Set([&] { m_pState->ReturnVector2D(CVector2D(x, y)); }); }
	Result ReturnVector3D(float x, float y, float z) override { return Set([&] { m_pState->ReturnVector3D(CVector3D(x, y, z)); }); }
	Result ReturnVector4D(float, float, float, float) override { return RESULT_OPERATION_FAILED; }
	Result ReturnMatrix4x4(const float* pMatrix16) override
	{
		if (!pMatrix16)
			return RESULT_INVALID_ARGUMENT;
		CMatrix4x4 m;
		std::memcpy(m.m, pMatrix16, sizeof(m.m));
		return Set([&] { m_pState->ReturnMatrix4x4(m); });
	}
	Result ReturnObject(IBaseObject* pObject) override
	{
		CBaseObject* pNative = CBaseObjectImpl::Unwrap(pObject);
		if (!pNative)
			return RESULT_INVALID_ARGUMENT;
		return Set([&] { m_pState->ReturnObject(pNative); });
	}
	Result ReturnStream(IStream* pStream) override
	{
		CStreamImpl* pImpl = dynamic_cast<CStreamImpl*>(pStream);
		if (!pImpl || pImpl->m_pStream.IsNull())
			return RESULT_INVALID_ARGUMENT;
		return Set([&] { m_pState->ReturnStream(pImpl->m_pStream); });
	}

private:
	// One result a call: a set null may be replaced, anything else may not.
	template<class F>
	Result Set(F set)
	{
		m_pState->FlushHeld();
		CReturnValue& result = m_pState->m_RVal;
		// After ReturnInt32, a call to ReturnString gives RESULT_OPERATION_FAILED; after
		// ReturnNull, ReturnString replaces the null.
		if (result.GetArrayCount() > 0)
		{
			if (!result.GetAt(0)->IsNull())
				return RESULT_OPERATION_FAILED;
			result.Clear();
		}
		set();
		return RESULT_OK;
	}

	CNativeState* m_pState;
};

bool CallModuleFunction(tModuleFunction pfnFunction, CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	// The frame is a local that is gone once the module function returns.
	CNativeStateImpl frame(pState);
	bool bResult = pfnFunction(&frame, iArgumentCount, pUser);
	// The frame's error decides: a module may return false without a word, or true after one.
	if (!bResult && !pState->m_bHasError)
		pState->Error("Module function failed");
	// Success depends only on whether an error was set, so a module that calls SetError and then
	// returns true still fails.
	return !pState->m_bHasError;
}

}

void InstallModuleCalls()
{
	// Sets the one global pointer that CModuleFunction::Call checks; setting it again changes
	// nothing.
	g_pfnCallModuleFunction = CallModuleFunction;
}

CModuleInterfaceImpl::CModuleInterfaceImpl(CScripting* pScripting, Context* pContext)
	: m_pScripting(pScripting), m_pContext(pContext), m_pJournal(std::make_shared<CModuleJournal>())
{
	InstallModuleCalls();
}

Result CModuleInterfaceImpl::GetInterface(const tUUID& id, void** ppOut)
{
	if (!ppOut)
		return RESULT_INVALID_ARGUMENT;
	*ppOut = nullptr;
	// Only the module interface id is answered here; other views come from the dedicated getters.
	if (!SameId(id, ID_ModuleInterface))
		return RESULT_NOT_SUPPORTED;
	AddRef();
	*ppOut = static_cast<IModuleInterface*>(this);
	return RESULT_OK;
}

uint32_t CModuleInterfaceImpl::Release()
{
	uint32_t uiCount = --m_uiRefCount;
	if (uiCount == 0)
		delete this;
	return uiCount;
}

Result CModuleInterfaceImpl::GetAPIVersion(int32_t* piMajor, int32_t* piMinor)
{
	if (!piMajor || !piMinor)
		return RESULT_INVALID_ARGUMENT;
	*piMajor = 1;
	*piMinor = 1;
	return RESULT_OK;
}

Result CModuleInterfaceImpl::CreateInstance(const tUUID& id, void** ppOut)
{
	if (!ppOut)
		return RESULT_INVALID_ARGUMENT;
	*ppOut = nullptr;
	if (SameId(id, ID_ArgumentFactory))
	{
		*ppOut = static_cast<IArgumentFactory*>(new CArgumentFactoryImpl());
		return RESULT_OK;
	}
	if (SameId(id, ID_BaseObject))
	{
		// Adopt takes the new object's first reference, and the wrapper takes its own, so the
		// object survives when pObject goes out of scope.
		Strong<CBaseObject> pObject = Adopt(new CBaseObject());
		*ppOut = WrapObject(pObject, m_pJournal);
		return RESULT_OK;
	}
	return RESULT_NOT_SUPPORTED;
}

Result CModuleInterfaceImpl::GetScripting(IScripting** ppOut)
{
	return Give<IScripting>(new CScriptingImpl(m_pScripting, m_pJournal), ppOut);
}

Result CModuleInterfaceImpl::GetNamespace(IReflectedNamespace** ppOut)
{
	if (!ppOut)
		return RESULT_INVALID_ARGUMENT;
	*ppOut = nullptr;
	// SetInternalName must succeed first, because it creates the module's namespace.
	if (!m_pNamespace)
	{
		m_strError = "Module not registered";
		return RESULT_FAILED;
	}
	return Give<IReflectedNamespace>(new CReflectedNamespaceImpl(m_pNamespace, m_pJournal), ppOut);
}

Result CModuleInterfaceImpl::SetInternalName(const char* szName)
{
	if (!szName || !*szName)
		return RESULT_INVALID_ARGUMENT;
	// The name can be set only once for each interface.
	if (m_pNamespace)
	{
		m_strError = "Module already registered";
		return RESULT_FAILED;
	}
	ReflectedNamespace* pModules = m_pScripting->GetModuleNamespace();
	if (!pModules)
		return RESULT_NOT_AVAILABLE;
	// Reuses a namespace of the same name under the modules namespace; only a namespace created
	// here is removed by Undo.
	m_pNamespace = CReflectedNamespaceImpl::AddChild(pModules, szName, *m_pJournal);
	m_pNamespace->SetRootAlias(true);
	return RESULT_OK;
}

Result CModuleInterfaceImpl::Log(int32_t iLevel, const char* szText)
{
	if (iLevel < 0 || iLevel >= LOGTYPE_COUNT)
		return RESULT_OUT_OF_RANGE;
	if (!szText)
		return RESULT_INVALID_ARGUMENT;
	// Without a context the text is dropped, but the call still reports success.
	if (m_pContext)
		m_pContext->LogMessage(static_cast<eLogType>(iLevel), "%s", szText);
	return RESULT_OK;
}

void CModuleInterfaceImpl::SetError(const char* szText)
{
	m_strError = szText ? szText : "";
	m_bFailed = true;
}

const char* CModuleInterfaceImpl::GetError()
{
	// Hands out a pointer into a separate copy, so a later SetError does not change text the
	// module is still reading; the pointer is good until the next GetError.
	m_strErrorCopy = m_strError;
	return m_strErrorCopy.c_str();
}

}
