// Lua's find, match, gmatch and gsub with a matcher that stops when the script's time is up:
// the built-in ones run in C where no hook fires, so a hostile pattern could hold the server.
#pragma once

#include <lua.hpp>

namespace Astrel3D {

// Whether the running script's time is up; called now and then by the matcher.
typedef bool (*LuaPatternExpired)(lua_State* L);

// Replaces find, match, gmatch and gsub in the table at the given index with the project's own
// matcher, which calls the check while it works.
void InstallLuaPatternFunctions(lua_State* L, int iStringTable, LuaPatternExpired pfnExpired);

}
