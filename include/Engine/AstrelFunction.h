// A callable script or native function, shared by reference.
#pragma once

#include "Engine/AstrelReference.h"

namespace Astrel3D {

class CArgumentArray;
class CReturnValue;
class CScripting;

// Each engine's function (a rooted script closure) and native modules' inline functions derive
// from this; values and handlers hold it by strong reference.
class CFunction : public CBaseObject
{
public:
	explicit CFunction(CScripting* pScripting = nullptr) : m_pScripting(pScripting) {}

	// The facade's "Function" class.
	ReflectedClass* GetReflectedClass() override;

	// Calls with the arguments; the first result, if any, goes to pResult (may be null).
	// False on a script error, which the function's engine has already reported.
	virtual bool Call(const CArgumentArray* pArguments, CReturnValue* pResult) = 0;
	// False once the resource the function was made in has stopped: calling it is an error.
	virtual bool IsCallable() const { return true; }

	CScripting* m_pScripting;
};

}
