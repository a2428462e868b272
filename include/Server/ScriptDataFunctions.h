// The data methods that clients and elements share: getData, setData and removeData.
#pragma once

#include <string>

#include "Engine/AstrelNative.h"

template<typename T>
bool ScriptGetData(Astrel3D::CNativeState* pState, T* pHolder)
{
	size_t length = 0;
	const char* szKey = pState->CheckString(0, &length);
	if (!szKey)
		return false;
	Astrel3D::CArgument* pValue = pHolder->m_Data.Get(std::string(szKey, length));
	if (pValue)
		pState->Return(pValue);
	else
		pState->ReturnUndefined();
	return true;
}

// The sync flag, when given, is the third argument; bCanSync false keeps the change local.
template<typename T>
bool ScriptSetData(Astrel3D::CNativeState* pState, int32_t iArgumentCount, T* pHolder, bool bCanSync)
{
	size_t length = 0;
	const char* szKey = pState->CheckString(0, &length);
	if (!szKey)
		return false;
	bool bSync = true;
	if (iArgumentCount > 2 && !pState->CheckBoolean(2, &bSync))
		return false;
	if (!pHolder->SetData(std::string(szKey, length), pState->GetArgument(1), bSync && bCanSync))
		return pState->Error("data is not storable");
	return true;
}

template<typename T>
bool ScriptRemoveData(Astrel3D::CNativeState* pState, T* pHolder)
{
	size_t length = 0;
	const char* szKey = pState->CheckString(0, &length);
	if (!szKey)
		return false;
	pHolder->RemoveData(std::string(szKey, length));
	return true;
}
