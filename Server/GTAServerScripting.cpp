// The game server's read-only view of its settings for scripts, in the "server" namespace.
#include "Server/GTAServer.h"

#include <cstdio>

#include "Server/Elements/ElementSettings.h"

using namespace Astrel3D;

namespace {

CGTAServer* ServerOf(void* pUser)
{
	return static_cast<CGTAServer*>(pUser);
}

template<typename T, T tServerSettings::*FIELD>
bool FunctionSettingGet(CNativeState* pState, int32_t, void* pUser)
{
	const T& value = ServerOf(pUser)->GetSettings().*FIELD;
	if constexpr (std::is_same<T, bool>::value)
		pState->ReturnBoolean(value);
	else if constexpr (std::is_same<T, std::string>::value)
		pState->ReturnString(value.data(), value.size());
	else
		pState->ReturnNumber(value);
	return true;
}

bool FunctionMinClientVersion(CNativeState* pState, int32_t, void* pUser)
{
	const int32_t* rgiVersion = ServerOf(pUser)->GetSettings().m_rgiMinClientVersion;
	char szVersion[48];
	snprintf(szVersion, sizeof(szVersion), "%u.%u.%u", static_cast<unsigned>(rgiVersion[0]), static_cast<unsigned>(rgiVersion[1]),
		static_cast<unsigned>(rgiVersion[2]));
	pState->ReturnString(szVersion);
	return true;
}

bool FunctionSyncLocalEntities(CNativeState* pState, int32_t, void* pUser)
{
	pState->ReturnBoolean(ServerOf(pUser)->GetGameSettings().m_bSyncLocalEntities);
	return true;
}

// The distances new elements take; those that exist keep theirs.
template<float tElementSettings::*FIELD>
bool FunctionDistanceGet(CNativeState* pState, int32_t, void*)
{
	pState->ReturnNumber(g_ElementSettings.*FIELD);
	return true;
}

template<float tElementSettings::*FIELD>
bool FunctionDistanceSet(CNativeState* pState, int32_t, void*)
{
	float fDistance = 0.0f;
	if (!pState->CheckNumber(0, &fDistance))
		return false;
	if (!(fDistance >= 0.0f))
		return pState->Error("A stream distance must be a number of 0 or more");
	g_ElementSettings.*FIELD = fDistance;
	return true;
}

bool FunctionGetCVar(CNativeState* pState, int32_t, void* pUser)
{
	const char* szName = pState->CheckString(0);
	if (!szName)
		return false;
	const char* szValue = ServerOf(pUser)->GetCVars().Get(szName);
	if (szValue)
		pState->ReturnString(szValue);
	else
		pState->ReturnNull();
	return true;
}

bool FunctionSetPassword(CNativeState* pState, int32_t, void* pUser)
{
	const char* szPassword = pState->CheckString(0);
	if (!szPassword)
		return false;
	// Kept only as a bcrypt hash; an empty text removes the password.
	if (!ServerOf(pUser)->GetSettings().m_Password.Set(szPassword))
		return pState->Error("Unable to set the password");
	pState->ReturnBoolean(true);
	return true;
}

}

void CGTAServer::RegisterSettingsView()
{
	ReflectedNamespace* pServer = GetScripting()->GetGlobal()->AddNamespace("server");
	struct
	{
		const char* m_szName;
		uint8_t m_Type;
		tNativeFunction m_pfnGet;
	} const properties[] = {
		{"rcon", ARGUMENT_BOOLEAN, FunctionSettingGet<bool, &tServerSettings::m_bRCon>},
		{"rconPort", ARGUMENT_INTEGER, FunctionSettingGet<uint16_t, &tServerSettings::m_usRConPort>},
		{"listed", ARGUMENT_BOOLEAN, FunctionSettingGet<bool, &tServerSettings::m_bServerBrowser>},
		{"httpServer", ARGUMENT_BOOLEAN, FunctionSettingGet<bool, &tServerSettings::m_bHTTPServer>},
		{"httpPort", ARGUMENT_INTEGER, FunctionSettingGet<uint16_t, &tServerSettings::m_usHTTPPort>},
		{"httpURL", ARGUMENT_STRING, FunctionSettingGet<std::string, &tServerSettings::m_strHTTPURL>},
		{"minClientVersion", ARGUMENT_STRING, FunctionMinClientVersion},
		{"syncInterval", ARGUMENT_INTEGER, FunctionSettingGet<uint16_t, &tServerSettings::m_usSyncInterval>},
		{"syncMethod", ARGUMENT_INTEGER, FunctionSettingGet<int32_t, &tServerSettings::m_iSyncMethod>},
		{"duplicateNames", ARGUMENT_BOOLEAN, FunctionSettingGet<bool, &tServerSettings::m_bDuplicateNames>},
		{"logPath", ARGUMENT_STRING, FunctionSettingGet<std::string, &tServerSettings::m_strLogPath>},
		{"bindIP", ARGUMENT_STRING, FunctionSettingGet<std::string, &tServerSettings::m_strBindIP>},
		{"syncLocalEntities", ARGUMENT_BOOLEAN, FunctionSyncLocalEntities},
	};
	for (const auto& property : properties)
		pServer->AddProperty(this, property.m_szName, property.m_Type, property.m_pfnGet, nullptr);
	pServer->AddProperty(this, "streamInDistance", ARGUMENT_FLOAT, FunctionDistanceGet<&tElementSettings::m_fStreamInDistance>,
		FunctionDistanceSet<&tElementSettings::m_fStreamInDistance>);
	pServer->AddProperty(this, "streamOutDistance", ARGUMENT_FLOAT, FunctionDistanceGet<&tElementSettings::m_fStreamOutDistance>,
		FunctionDistanceSet<&tElementSettings::m_fStreamOutDistance>);
	pServer->AddProperty(this, "pickupStreamInDistance", ARGUMENT_FLOAT, FunctionDistanceGet<&tElementSettings::m_fPickupStreamInDistance>,
		FunctionDistanceSet<&tElementSettings::m_fPickupStreamInDistance>);
	pServer->AddProperty(this, "pickupStreamOutDistance", ARGUMENT_FLOAT, FunctionDistanceGet<&tElementSettings::m_fPickupStreamOutDistance>,
		FunctionDistanceSet<&tElementSettings::m_fPickupStreamOutDistance>);
	pServer->RegisterFunction("getCVar", "s", FunctionGetCVar, this);
	pServer->RegisterFunction("setPassword", "s", FunctionSetPassword, this);
}
