// Built without RTTI, as SpiderMonkey is: the handler derives from one of its classes.
#include "JSClassFace.h"

#include <js/Proxy.h>
#include <js/Wrapper.h>

namespace Astrel3D {

namespace {

enum eFaceSlot
{
	SLOT_NAME = 0,   // the class's name
	SLOT_PARENT = 1, // the face's prototype, or undefined for the target's own
	FACE_SLOTS
};

const char* NameOf(JSObject* pFace)
{
	return static_cast<const char*>(js::GetProxyReservedSlot(pFace, SLOT_NAME).toPrivate());
}

// Writes fail even in sloppy mode, where a frozen object would ignore them. Wrappers inherit
// from the target itself, so method lookups never pass through here and keep the fast paths.
class CClassFace : public js::ForwardingProxyHandler
{
public:
	static const char s_cFamily;
	constexpr CClassFace() : js::ForwardingProxyHandler(&s_cFamily) {}

	bool defineProperty(JSContext* cx, JS::HandleObject proxy, JS::HandleId, JS::Handle<JS::PropertyDescriptor>, JS::ObjectOpResult&) const override
	{
		return ReportClassLocked(cx, NameOf(proxy));
	}
	bool delete_(JSContext* cx, JS::HandleObject proxy, JS::HandleId, JS::ObjectOpResult&) const override { return ReportClassLocked(cx, NameOf(proxy)); }
	bool set(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, JS::HandleValue value, JS::HandleValue receiver,
		JS::ObjectOpResult& result) const override
	{
		// A script object that inherits from the class takes the property itself.
		if (!receiver.isObject() || &receiver.toObject() != proxy)
			return js::ForwardingProxyHandler::set(cx, proxy, id, value, receiver, result);
		return ReportClassLocked(cx, NameOf(proxy));
	}
	bool setPrototype(JSContext* cx, JS::HandleObject proxy, JS::HandleObject, JS::ObjectOpResult&) const override
	{
		return ReportClassLocked(cx, NameOf(proxy));
	}
	bool preventExtensions(JSContext* cx, JS::HandleObject proxy, JS::ObjectOpResult&) const override { return ReportClassLocked(cx, NameOf(proxy)); }
	// A prototype's face leads to its parent's face, so the chain scripts walk is one of faces.
	bool getPrototype(JSContext* cx, JS::HandleObject proxy, JS::MutableHandleObject protop) const override
	{
		const JS::Value& parent = js::GetProxyReservedSlot(proxy, SLOT_PARENT);
		if (!parent.isObject())
			return js::ForwardingProxyHandler::getPrototype(cx, proxy, protop);
		protop.set(&parent.toObject());
		return true;
	}
	bool getPrototypeIfOrdinary(JSContext*, JS::HandleObject, bool* isOrdinary, JS::MutableHandleObject) const override
	{
		*isOrdinary = false;
		return true;
	}
};

const char CClassFace::s_cFamily = 0;
const CClassFace s_ClassFace;
const JSClass s_ClassFaceClass = PROXY_CLASS_DEF("ClassFace", JSCLASS_HAS_RESERVED_SLOTS(FACE_SLOTS));

}

bool ReportClassLocked(JSContext* cx, const char* szClass)
{
	JS_ReportErrorUTF8(cx, "class '%s' cannot be changed", szClass);
	return false;
}

JSObject* NewClassFace(JSContext* cx, JS::HandleObject target, const char* szClass, JS::HandleObject parent)
{
	JS::RootedValue priv(cx, JS::ObjectValue(*target));
	JSObject* pFace = js::NewProxyObject(cx, &s_ClassFace, priv, nullptr, js::ProxyOptions().setClass(&s_ClassFaceClass).setLazyProto(true));
	if (!pFace)
		return nullptr;
	js::SetProxyReservedSlot(pFace, SLOT_NAME, JS::PrivateValue(const_cast<char*>(szClass)));
	js::SetProxyReservedSlot(pFace, SLOT_PARENT, parent ? JS::ObjectValue(*parent) : JS::UndefinedValue());
	return pFace;
}

}
