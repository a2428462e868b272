// A server's engine of one language, for tests that drive it directly.
#pragma once

#include "Engine/Scripting.h"

template<class TEngine>
TEngine* EngineOf(Astrel3D::CScripting* pScripting)
{
	return static_cast<TEngine*>(pScripting->GetVM(TEngine::ENGINE_NAME));
}
