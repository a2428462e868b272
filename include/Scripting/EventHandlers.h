// Named events: the server and scripts create event types, scripts attach handlers (for every
// occurrence or bound to one source object), and some types let a handler prevent the default.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/AstrelArguments.h"

namespace Astrel3D {

class CFunction;
class CNativeState;
class CResource;
class CScripting;
class ReflectedClass;
struct tDocumentationExtras;

namespace EventHandlers {

class CEvent;
class CEventHandlers;
class CEventType;

class CEventHandler
{
public:
	virtual ~CEventHandler() = default;
	virtual void Execute(CEvent* pEvent, const char* szName, CArgumentArray* pArguments) = 0;

	CEventHandlers* m_pOwner = nullptr;
	// Bound handlers run only for their source; once the source is gone they never run again.
	Weak<CBaseObject> m_pSource;
	bool m_bBound = false;
	CResource* m_pResource = nullptr;
	// Removed while a trigger ran; deleted when the outermost trigger of its type returns.
	bool m_bDeleted = false;
};

// A script function: called with the event object, then the trigger's arguments.
class CScriptEventHandler : public CEventHandler
{
public:
	explicit CScriptEventHandler(CFunction* pFunction);
	~CScriptEventHandler() override;
	void Execute(CEvent* pEvent, const char* szName, CArgumentArray* pArguments) override;

	Strong<CFunction> m_pFunction;
};

class CEvent : public CBaseObject
{
public:
	explicit CEvent(CEventType* pType) : m_pType(pType) {}
	ReflectedClass* GetReflectedClass() override;

	CEventType* m_pType;
};

class CCancellableEvent : public CEvent
{
public:
	using CEvent::CEvent;
	ReflectedClass* GetReflectedClass() override;

	bool m_bDefaultPrevented = false;
};

class CEventType
{
public:
	CEventType(CEventHandlers* pOwner, const char* szName, const char* szDescription, int32_t iArgumentCount, bool bCancellable);
	~CEventType();
	CEventType(const CEventType&) = delete;
	CEventType& operator=(const CEventType&) = delete;

	void AddHandler(std::unique_ptr<CEventHandler> pHandler);
	// True when at least one handler ran. The script call that triggered it (pBy) is named in
	// the warnings.
	bool Trigger(CArgumentArray* pArguments);
	// The same, telling whether a handler prevented the default.
	bool Trigger(CArgumentArray* pArguments, bool* pbDefaultPrevented, const CNativeState* pBy = nullptr);
	bool TriggerWithEvent(CEvent* pEvent, CArgumentArray* pArguments, const CNativeState* pBy = nullptr);
	bool IsRunning() const { return m_iIterating > 0; }
	// How many were removed; a null resource removes every handler.
	int RemoveHandlers(CResource* pResource);
	// The handlers the resource added (those of no resource for null).
	int RemoveOwnHandlers(CResource* pResource);
	// Handlers bound to the source (and of the resource, when one is given).
	int RemoveHandlersWithSource(CBaseObject* pSource, CResource* pResource);
	size_t GetHandlerCount() const;
	bool HasHandlers() const { return !m_Handlers.empty(); }

	CEventHandlers* m_pOwner;
	uint32_t m_uiKey;
	std::string m_strName;
	std::string m_strDescription;
	// What handlers get after the event object, as "name: Type, ..." (see tReflectedDoc).
	std::string m_strParameters;
	// -1: any number.
	int32_t m_iArgumentCount;
	bool m_bCancellable;
	// The argument that names the source object; -1 when handlers cannot be bound.
	int32_t m_iSourceIndex = -1;
	// The resource whose script added the type (it goes when that resource stops); null for the
	// server's own.
	CResource* m_pCreator = nullptr;
	bool m_bAddedByScript = false;

private:
	void Remove(size_t index);
	int RemoveWhere(const std::function<bool(const CEventHandler&)>& matches);
	void Sweep();

	std::vector<std::unique_ptr<CEventHandler>> m_Handlers;
	int32_t m_iIterating = 0;
};

class CEventHandlers
{
public:
	// Registers the "Event" classes and the script functions into the facade.
	explicit CEventHandlers(CScripting* pScripting);
	~CEventHandlers();
	CEventHandlers(const CEventHandlers&) = delete;
	CEventHandlers& operator=(const CEventHandlers&) = delete;

	// Null when a type of that name (in any case) exists.
	CEventType* CreateEventType(const char* szName, const char* szDescription, int32_t iArgumentCount, bool bCancellable);
	CEventType* GetEventType(const char* szName) const;
	// The event types the server fires, with their descriptions.
	void CreateServerEventTypes();
	// Runs the type's handlers; false when a handler prevented the default (an unknown type
	// prevents nothing).
	bool Trigger(const char* szName, CArgumentArray* pArguments);
	// Removes the resource's handlers (every handler for null) and the event types it added.
	void RemoveHandlers(CResource* pResource);
	void RemoveHandlersWithSource(CBaseObject* pSource, CResource* pResource = nullptr);
	// Every type, in the order of creation, for the documentation.
	void Describe(tDocumentationExtras& extras) const;

	CScripting* GetScripting() const { return m_pScripting; }
	ReflectedClass* m_pEventClass = nullptr;
	ReflectedClass* m_pCancellableEventClass = nullptr;

private:
	CScripting* m_pScripting;
	// Frees the retired types no trigger is running through any more.
	void FreeRetired();

	std::unordered_map<uint32_t, std::unique_ptr<CEventType>> m_Types;
	std::vector<CEventType*> m_Order;
	// Types whose resource stopped while one of their triggers was still running.
	std::vector<std::unique_ptr<CEventType>> m_Retired;
};

}

}
