// Faces over the API's classes, which every resource shares: reads pass through, writes fail.
#pragma once

#include <jsapi.h>

namespace Astrel3D {

// Reports the error every refused write gives; always false.
bool ReportClassLocked(JSContext* cx, const char* szClass);

// A face over a class's prototype or constructor. szClass must outlive it; parent is what the face
// gives as its prototype, or null to give the target's own.
JSObject* NewClassFace(JSContext* cx, JS::HandleObject target, const char* szClass, JS::HandleObject parent);

}
