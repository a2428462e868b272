/*
 * Sets up the script-facing root namespace, the reflection functions that expose the Reflection
 * helpers to scripts, and a registry of script-engine VMs keyed by a hash of each engine's name.
 * Native script functions read their arguments from a CNativeState and call into Reflection. On
 * failure, they turn Reflection's last-error text into a script error. The VM table is a fixed
 * array filled by AddVM and walked in insertion order by the bulk calls.
 */
#include "Engine/Scripting.h"

#include "Engine/CRC32Hash.h"
#include "Engine/Context.h"

namespace Astrel3D {

ReflectedClass* CFunction::GetReflectedClass()
{
	// An object tied to a CScripting reports that scripting's Function class; otherwise the base
	// class's answer is used.
	return m_pScripting ? m_pScripting->GetFunctionClass() : CBaseObject::GetReflectedClass();
}

CScriptStream::~CScriptStream()
{
	if (!m_Value.IsNull() && GGlobal.m_pContext)
		GGlobal.m_pContext->LogError("Script stream closed via garbage collection!");
}

void CScriptingVM::ForgetClassRecords()
{
	// Removes the records this engine stored on every class in the whole tree, matched by its
	// engine id.
	m_pScripting->GetGlobal()->ForEachClass([&](ReflectedClass* pClass) { pClass->m_UserData.RemoveUserData(m_uiEngineId); });
}

CScriptEnvironment* CScriptingVM::CreateEnvironment(const char* szName, CResource* pResource)
{
	CScriptEnvironment* pEnvironment = CreateEnvironment(szName);
	if (pEnvironment)
		pEnvironment->m_pResource = pResource;
	return pEnvironment;
}

bool CScripting::GetCallerLocation(const CNativeState* pState, tScriptLocation& location)
{
	return pState && pState->m_pCaller && pState->m_pCaller->GetCallerLocation(pState->m_pCallerFrame, location) && location.m_uiLine > 0;
}

namespace {

// An object argument, or the standard message with the type word "Object".
CBaseObject* CheckObject(CNativeState* pState, int32_t iIndex)
{
	CArgument* pArgument = pState->GetArgument(iIndex);
	CBaseObject* pObject = pArgument && pArgument->IsObject() ? pArgument->ToObject() : nullptr;
	if (!pObject)
		pState->TypeError("Object", iIndex);
	return pObject;
}

// The object for clone and tostring: engines hand Vec2 and Vec3 over as vector values, which
// stand for a new object of the class holding the same components.
Strong<CBaseObject> CheckObjectOrVector(CNativeState* pState, int32_t iIndex)
{
	CArgument* pArgument = pState->GetArgument(iIndex);
	CScripting* pScripting = pState->GetScripting();
	// Vec3 is tested before Vec2. The new object is adopted, so it is released when the returned
	// Strong goes out of scope.
	if (pArgument && pArgument->IsVector3D() && pScripting->GetVector3DClass())
	{
		CVector3D value;
		pArgument->ToVector3D(&value);
		return Adopt<CBaseObject>(new CScriptVector3D(pScripting->GetVector3DClass(), value));
	}
	if (pArgument && pArgument->IsVector2D() && pScripting->GetVector2DClass())
	{
		CVector2D value;
		pArgument->ToVector2D(&value);
		return Adopt<CBaseObject>(new CScriptVector2D(pScripting->GetVector2DClass(), value));
	}
	return Strong<CBaseObject>(CheckObject(pState, iIndex));
}

// Raises the last-error text a reflection operation left, as the script error.
bool FailWithLastError(CNativeState* pState)
{
	return pState->Error("%s", g_szError);
}

bool FunctionReflectionClone(CNativeState* pState, int32_t, void*)
{
	Strong<CBaseObject> pObject = CheckObjectOrVector(pState, 0);
	if (!pObject)
		return false;
	CBaseObject* pClone = Reflection::Clone(pState->GetScripting(), pObject);
	if (!pClone)
		return FailWithLastError(pState);
	// Clone handed over one reference, which is dropped once the state holds the object as its
	// return value.
	pState->ReturnObject(pClone);
	pClone->Release();
	return true;
}

bool FunctionReflectionMove(CNativeState* pState, int32_t, void*)
{
	CBaseObject* pTarget = CheckObject(pState, 0);
	if (!pTarget)
		return false;
	CBaseObject* pSource = CheckObject(pState, 1);
	if (!pSource)
		return false;
	if (!Reflection::Move(pState->GetScripting(), pTarget, pSource))
		return FailWithLastError(pState);
	pState->ReturnBoolean(true);
	return true;
}

bool FunctionReflectionToString(CNativeState* pState, int32_t, void*)
{
	Strong<CBaseObject> pObject = CheckObjectOrVector(pState, 0);
	if (!pObject)
		return false;
	std::string strText;
	if (!Reflection::ToString(pState->GetScripting(), pObject, strText))
		return FailWithLastError(pState);
	pState->ReturnString(strText.data(), strText.size());
	return true;
}

bool FunctionReflectionCreateFunction(CNativeState* pState, int32_t, void*)
{
	CFunction* pFunction = pState->CheckFunction(0);
	if (!pFunction)
		return false;
	pState->ReturnAndOwn(new CArgumentObject(pFunction));
	return true;
}

bool FunctionReflectionCall(CNativeState* pState, int32_t iArgumentCount, void*)
{
	CFunction* pFunction = nullptr;
	if (!pState->CheckClass(pState->GetScripting()->GetFunctionClass(), 0, false, &pFunction))
		return false;
	// Index 0 is the Function itself, so only arguments from index 1 on are forwarded.
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(static_cast<size_t>(iArgumentCount)));
	for (int32_t i = 1; i < iArgumentCount; ++i)
		pArguments->Add(pState->GetArgument(i));
	CReturnValue result;
	if (!pFunction->Call(pArguments, &result))
		return pState->Error("Function call failed");
	if (result.GetArrayCount() > 0)
		pState->Return(result.GetAt(0));
	return true;
}

bool FunctionGenericCallback(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	// pUser must be the CFunction this callback was bound to. All arguments are forwarded, and
	// only the first result goes back to the caller.
	CFunction* pFunction = static_cast<CFunction*>(pUser);
	if (!pFunction->IsCallable())
		return pState->Error("the function's resource has stopped");
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(static_cast<size_t>(iArgumentCount)));
	for (int32_t i = 0; i < iArgumentCount; ++i)
		pArguments->Add(pState->GetArgument(i));
	CReturnValue result;
	pFunction->Call(pArguments, &result);
	if (result.GetArrayCount() > 0)
		pState->Return(result.GetAt(0));
	return true;
}

}

CScripting::CScripting(Context* pContext) : m_pContext(pContext), m_Global("global")
{
	m_Global.Doc("Functions and properties every script sees by name");
	m_pReflection = m_Global.AddNamespace("reflection")->Doc("Generic operations on objects of the API and on script functions");
	m_pModule = m_Global.AddNamespace("module")->Doc("Native modules: each loaded module has its namespace here, and at the root under its own name");
	// The reflection namespace must exist before the Function class and the reflection functions
	// are added to it.
	m_pFunctionClass = m_pReflection->NewClass("Function", nullptr)->Doc("A script function held as an object, made by reflection.createFunction");
	RegisterFunctions();
	RegisterSDLFunctions();
	m_pReflection->RegisterFunction("clone", "x", FunctionReflectionClone)->Doc("object: any", "any", "A copy of an object whose class can be cloned (vectors, matrices)");
	m_pReflection->RegisterFunction("move", "xx", FunctionReflectionMove)->Doc("target: any, source: any", "bool", "Moves the source object's state into the target");
	m_pReflection->RegisterFunction("tostring", "x", FunctionReflectionToString)->Doc("object: any", "string", "The class's text for the object");
	m_pReflection->RegisterFunction("createFunction", "c", FunctionReflectionCreateFunction)->Doc("callback", "Function", "The function as a Function object");
	m_pReflection->RegisterFunction("call", "x", FunctionReflectionCall)->Doc("callable: Function", "any", "Calls a Function object with the remaining arguments and returns its first result");
}

CScripting::~CScripting()
{
	// Engines' class records go before the tree they describe.
	m_Global.Clear();
}

// The same name always gives the same id, so GetVM(name) finds a VM added under GetEngineId(name).
// A null name hashes like an empty one.
uint32_t CScripting::GetEngineId(const char* szName)
{
	CRC32Hash hash;
	hash.AddString(szName ? szName : "", false);
	return ~hash.Get();
}

bool CScripting::AddVM(uint32_t uiEngineId, CScriptingVM* pVM)
{
	// There is no duplicate check; GetVM returns the first VM added with a given id.
	if (m_VMCount >= MAX_VMS)
	{
		_GShowAssert("m_VMCount < ARRAY_COUNT(m_rgVMs)", __FILE__, __func__, __LINE__);
		return false;
	}
	m_rgVMs[m_VMCount++] = {uiEngineId, pVM};
	return true;
}

CScriptingVM* CScripting::GetVM(const char* szName) const
{
	return GetVM(GetEngineId(szName));
}

CScriptingVM* CScripting::GetVM(uint32_t uiEngineId) const
{
	for (size_t i = 0; i < m_VMCount; ++i)
		if (m_rgVMs[i].m_uiEngineId == uiEngineId)
			return m_rgVMs[i].m_pVM;
	return nullptr;
}

bool CScripting::DefineAllClasses()
{
	// Stops at the first VM that fails, so later VMs are left undefined.
	for (size_t i = 0; i < m_VMCount; ++i)
		if (!m_rgVMs[i].m_pVM->DefineClasses())
			return false;
	return true;
}

void CScripting::CollectGarbage()
{
	for (size_t i = 0; i < m_VMCount; ++i)
		m_rgVMs[i].m_pVM->CollectGarbage();
}

const ScriptFunction& CScripting::GetGenericCallback()
{
	// Built once on the first call and shared by every caller afterwards.
	static const ScriptFunction callback("", "", FunctionGenericCallback);
	return callback;
}

}
