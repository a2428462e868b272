// The keyboard constants scripts see, for key binds: SDL's scancode and key code names.
#pragma once

#include "Engine/DefineHandlers.h"

// Every scancode name with its value, then SDL_NUM_SCANCODES.
void DefineScancodes(Astrel3D::CDefineHandlers* pDefines);
// Every key code name, from SDLK_UNKNOWN to SDLK_SLEEP, in SDL's order.
void DefineKeyCodes(Astrel3D::CDefineHandlers* pDefines);
