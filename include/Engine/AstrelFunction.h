// A callable script or native function, shared by reference.
#pragma once

#include "Engine/AstrelReference.h"

namespace Astrel3D {

// The scripting facade derives the engines' functions from this; values only hold it.
class CFunction : public CBaseObject
{
};

}
