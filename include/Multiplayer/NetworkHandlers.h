// Network events: named messages between server scripts and client scripts (message 10), and
// the handlers scripts (or native code) add for the names clients send.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "Engine/AstrelArguments.h"

namespace Astrel3D {

class CFunction;
class CNetworkHandlers;
class CResource;
class CScripting;
class ReflectedNamespace;

class CNetworkHandler
{
public:
	virtual ~CNetworkHandler() = default;
	// The source is the sending client (null when there is none).
	virtual void Execute(CBaseObject* pSource, const char* szName, CArgumentArray* pArguments) = 0;

	bool m_bDeleted = false;
	CNetworkHandlers* m_pOwner = nullptr;
	CResource* m_pResource = nullptr;
	uint32_t m_uiKey = 0;
};

// A script function added with "addNetworkHandler".
class CScriptNetworkHandler : public CNetworkHandler
{
public:
	explicit CScriptNetworkHandler(CFunction* pFunction);
	~CScriptNetworkHandler() override;
	void Execute(CBaseObject* pSource, const char* szName, CArgumentArray* pArguments) override;

	Strong<CFunction> m_pFunction;
};

class CNetworkHandlers
{
public:
	// 256 bytes: the longest event name read from a client.
	static constexpr size_t MAX_NAME_LENGTH = 256;

	CNetworkHandlers() = default;
	CNetworkHandlers(const CNetworkHandlers&) = delete;
	CNetworkHandlers& operator=(const CNetworkHandlers&) = delete;

	// Names are case-insensitive.
	static uint32_t GetKey(const char* szName);
	void AddHandler(const char* szName, std::unique_ptr<CNetworkHandler> pHandler);
	// The resource's handlers of the name (every handler of it when no resource is given);
	// true when any matched.
	bool RemoveHandlers(const char* szName, CResource* pResource);
	// Everything a stopping resource added.
	void RemoveHandlers(CResource* pResource);
	// Runs every live handler of the name; how many ran.
	int Trigger(CBaseObject* pSource, const char* szName, CArgumentArray* pArguments);
	size_t GetHandlerCount() const { return m_Handlers.size(); }

	// "addNetworkHandler" and "removeNetworkHandler".
	void RegisterFunctions(ReflectedNamespace* pNamespace);

	// Handlers get the sending client first.
	bool m_bPassSource = true;

private:
	void Sweep();
	void Remove(std::unordered_multimap<uint32_t, std::unique_ptr<CNetworkHandler>>::iterator it);

	int32_t m_iIterating = 0;
	std::unordered_multimap<uint32_t, std::unique_ptr<CNetworkHandler>> m_Handlers;
};

}
