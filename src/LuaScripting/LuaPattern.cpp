#include "LuaPattern.h"

#include <cctype>
#include <cstddef>
#include <cstring>

// Lua errors unwind with longjmp, so nothing here may own a C++ object with a destructor
// while the matcher or a Lua call can raise one: all state is plain structs and Lua values.

namespace Astrel3D {

namespace {

const int MAX_CAPTURES = 32;
// Nested matches allowed, as Lua allows, so a pattern cannot exhaust the native stack.
const int MAX_DEPTH = 200;
// Steps between checks of the time limit: rare enough to cost little, often enough to stop soon.
const unsigned STEPS_PER_CHECK = 1024;
const ptrdiff_t CAPTURE_OPEN = -1;
const ptrdiff_t CAPTURE_POSITION = -2;
const char ESCAPE = '%';

struct SExpiredHolder
{
	LuaPatternExpired m_pfnExpired;
};

struct SCapture
{
	const char* m_pStart;
	ptrdiff_t m_iLength;
};

struct SMatchState
{
	lua_State* m_L;
	LuaPatternExpired m_pfnExpired;
	const char* m_pSubject;
	const char* m_pSubjectEnd;
	const char* m_pPatternEnd;
	unsigned m_uSteps;
	int m_iDepthLeft;
	int m_iLevel;
	SCapture m_Captures[MAX_CAPTURES];
};

void Prepare(SMatchState* pState, lua_State* L, LuaPatternExpired pfnExpired, const char* pSubject, size_t uSubjectLength,
	const char* pPattern, size_t uPatternLength)
{
	pState->m_L = L;
	pState->m_pfnExpired = pfnExpired;
	pState->m_pSubject = pSubject;
	pState->m_pSubjectEnd = pSubject + uSubjectLength;
	pState->m_pPatternEnd = pPattern + uPatternLength;
	pState->m_uSteps = 0;
}

// Before each attempt at a new place in the subject.
void Restart(SMatchState* pState)
{
	pState->m_iLevel = 0;
	pState->m_iDepthLeft = MAX_DEPTH;
}

void Charge(SMatchState* pState, size_t uSteps)
{
	pState->m_uSteps += static_cast<unsigned>(uSteps < STEPS_PER_CHECK ? uSteps : STEPS_PER_CHECK);
	if (pState->m_uSteps < STEPS_PER_CHECK)
		return;
	pState->m_uSteps = 0;
	if (pState->m_pfnExpired && pState->m_pfnExpired(pState->m_L))
		luaL_error(pState->m_L, "script timed out");
}

LuaPatternExpired GetExpired(lua_State* L, int iUpvalue)
{
	const SExpiredHolder* pHolder = static_cast<const SExpiredHolder*>(lua_touserdata(L, lua_upvalueindex(iUpvalue)));
	return pHolder ? pHolder->m_pfnExpired : nullptr;
}

bool InClass(int c, int iClass)
{
	bool bResult;
	switch (std::tolower(iClass))
	{
	case 'a': bResult = std::isalpha(c); break;
	case 'c': bResult = std::iscntrl(c); break;
	case 'd': bResult = std::isdigit(c); break;
	case 'g': bResult = std::isgraph(c); break;
	case 'l': bResult = std::islower(c); break;
	case 'p': bResult = std::ispunct(c); break;
	case 's': bResult = std::isspace(c); break;
	case 'u': bResult = std::isupper(c); break;
	case 'w': bResult = std::isalnum(c); break;
	case 'x': bResult = std::isxdigit(c); break;
	case 'z': bResult = c == 0; break;
	default: return iClass == c;
	}
	// An upper-case class letter is the complement.
	return std::isupper(iClass) ? !bResult : bResult;
}

// Where the single-character class at p ends (its optional quantifier follows).
const char* ClassEnd(SMatchState* pState, const char* p)
{
	const char* pEnd = pState->m_pPatternEnd;
	char c = *p++;
	if (c == ESCAPE)
	{
		if (p == pEnd)
			luaL_error(pState->m_L, "malformed pattern (ends with '%%')");
		return p + 1;
	}
	if (c == '[')
	{
		if (p < pEnd && *p == '^')
			++p;
		// The first member is never the closing bracket, so "[]]" holds ']'.
		do
		{
			if (p == pEnd)
				luaL_error(pState->m_L, "malformed pattern (missing ']')");
			char cMember = *p++;
			if (cMember == ESCAPE && p < pEnd)
				++p;
		} while (p == pEnd || *p != ']');
		return p + 1;
	}
	return p;
}

// pOpen is at the set's '[' and pClose at its ']'.
bool InSet(int c, const char* pOpen, const char* pClose)
{
	bool bMember = true;
	const char* p = pOpen + 1;
	if (*p == '^')
	{
		bMember = false;
		++p;
	}
	for (; p < pClose; ++p)
	{
		if (*p == ESCAPE)
		{
			++p;
			if (InClass(c, static_cast<unsigned char>(*p)))
				return bMember;
		}
		else if (p + 2 < pClose && p[1] == '-')
		{
			if (static_cast<unsigned char>(p[0]) <= c && c <= static_cast<unsigned char>(p[2]))
				return bMember;
			p += 2;
		}
		else if (static_cast<unsigned char>(*p) == c)
			return bMember;
	}
	return !bMember;
}

// Whether the character at s is in the class from p to pClassEnd.
bool SingleMatch(SMatchState* pState, const char* s, const char* p, const char* pClassEnd)
{
	Charge(pState, 1);
	if (s >= pState->m_pSubjectEnd)
		return false;
	int c = static_cast<unsigned char>(*s);
	switch (*p)
	{
	case '.': return true;
	case ESCAPE: return InClass(c, static_cast<unsigned char>(p[1]));
	case '[': return InSet(c, p, pClassEnd - 1);
	default: return static_cast<unsigned char>(*p) == c;
	}
}

const char* MatchHere(SMatchState* pState, const char* s, const char* p);

const char* Match(SMatchState* pState, const char* s, const char* p)
{
	if (pState->m_iDepthLeft-- == 0)
		luaL_error(pState->m_L, "pattern too complex");
	Charge(pState, 1);
	const char* pResult = MatchHere(pState, s, p);
	++pState->m_iDepthLeft;
	return pResult;
}

const char* StartCapture(SMatchState* pState, const char* s, const char* p, ptrdiff_t iKind)
{
	if (pState->m_iLevel >= MAX_CAPTURES)
		luaL_error(pState->m_L, "too many captures");
	pState->m_Captures[pState->m_iLevel].m_pStart = s;
	pState->m_Captures[pState->m_iLevel].m_iLength = iKind;
	++pState->m_iLevel;
	const char* pResult = Match(pState, s, p);
	if (!pResult)
		--pState->m_iLevel;
	return pResult;
}

const char* EndCapture(SMatchState* pState, const char* s, const char* p)
{
	int iCapture = pState->m_iLevel - 1;
	while (iCapture >= 0 && pState->m_Captures[iCapture].m_iLength != CAPTURE_OPEN)
		--iCapture;
	if (iCapture < 0)
		luaL_error(pState->m_L, "invalid pattern capture");
	SCapture* pCapture = &pState->m_Captures[iCapture];
	pCapture->m_iLength = s - pCapture->m_pStart;
	const char* pResult = Match(pState, s, p);
	if (!pResult)
		pCapture->m_iLength = CAPTURE_OPEN;
	return pResult;
}

// %bxy from s, with p after "%b".
const char* MatchBalance(SMatchState* pState, const char* s, const char* p)
{
	if (p + 1 >= pState->m_pPatternEnd)
		luaL_error(pState->m_L, "malformed pattern (missing arguments to '%%b')");
	if (s >= pState->m_pSubjectEnd || *s != p[0])
		return nullptr;
	int iOpen = 1;
	while (++s < pState->m_pSubjectEnd)
	{
		Charge(pState, 1);
		if (*s == p[1])
		{
			if (--iOpen == 0)
				return s + 1;
		}
		else if (*s == p[0])
			++iOpen;
	}
	return nullptr;
}

// A back-reference %1-%9 (or %0, which is never valid).
const char* MatchBackReference(SMatchState* pState, const char* s, char cDigit)
{
	int iCapture = cDigit - '1';
	if (iCapture < 0 || iCapture >= pState->m_iLevel || pState->m_Captures[iCapture].m_iLength == CAPTURE_OPEN)
		luaL_error(pState->m_L, "invalid capture index %%%d", iCapture + 1);
	const SCapture& capture = pState->m_Captures[iCapture];
	// A position capture has no text and matches nothing.
	if (capture.m_iLength < 0 || pState->m_pSubjectEnd - s < capture.m_iLength)
		return nullptr;
	Charge(pState, static_cast<size_t>(capture.m_iLength));
	if (std::memcmp(capture.m_pStart, s, static_cast<size_t>(capture.m_iLength)) != 0)
		return nullptr;
	return s + capture.m_iLength;
}

// Greedy: as many as possible, then give back one at a time.
const char* MaxExpand(SMatchState* pState, const char* s, const char* p, const char* pClassEnd)
{
	ptrdiff_t iCount = 0;
	while (SingleMatch(pState, s + iCount, p, pClassEnd))
		++iCount;
	for (; iCount >= 0; --iCount)
	{
		const char* pResult = Match(pState, s + iCount, pClassEnd + 1);
		if (pResult)
			return pResult;
	}
	return nullptr;
}

// Lazy: as few as possible, taking one more at a time.
const char* MinExpand(SMatchState* pState, const char* s, const char* p, const char* pClassEnd)
{
	for (;;)
	{
		const char* pResult = Match(pState, s, pClassEnd + 1);
		if (pResult)
			return pResult;
		if (!SingleMatch(pState, s, p, pClassEnd))
			return nullptr;
		++s;
	}
}

// Matches the pattern from p against the subject from s; the end of the match or null.
// Errors in the pattern surface only when the matcher reaches them, as in Lua.
const char* MatchHere(SMatchState* pState, const char* s, const char* p)
{
	const char* pEnd = pState->m_pPatternEnd;
	for (;;)
	{
		if (p == pEnd)
			return s;
		switch (*p)
		{
		case '(':
			if (p + 1 < pEnd && p[1] == ')')
				return StartCapture(pState, s, p + 2, CAPTURE_POSITION);
			return StartCapture(pState, s, p + 1, CAPTURE_OPEN);
		case ')':
			return EndCapture(pState, s, p + 1);
		case '$':
			if (p + 1 == pEnd)
				return s == pState->m_pSubjectEnd ? s : nullptr;
			break;
		case ESCAPE:
			if (p + 1 < pEnd && p[1] == 'b')
			{
				s = MatchBalance(pState, s, p + 2);
				if (!s)
					return nullptr;
				p += 4;
				continue;
			}
			if (p + 1 < pEnd && p[1] == 'f')
			{
				p += 2;
				if (p == pEnd || *p != '[')
					luaL_error(pState->m_L, "missing '[' after '%%f' in pattern");
				const char* pSetEnd = ClassEnd(pState, p);
				Charge(pState, 1);
				int cBefore = s == pState->m_pSubject ? 0 : static_cast<unsigned char>(s[-1]);
				int cAt = s < pState->m_pSubjectEnd ? static_cast<unsigned char>(*s) : 0;
				if (InSet(cBefore, p, pSetEnd - 1) || !InSet(cAt, p, pSetEnd - 1))
					return nullptr;
				p = pSetEnd;
				continue;
			}
			if (p + 1 < pEnd && p[1] >= '0' && p[1] <= '9')
			{
				s = MatchBackReference(pState, s, p[1]);
				if (!s)
					return nullptr;
				p += 2;
				continue;
			}
			break;
		default:
			break;
		}

		const char* pClassEnd = ClassEnd(pState, p);
		char cSuffix = pClassEnd < pEnd ? *pClassEnd : '\0';
		if (!SingleMatch(pState, s, p, pClassEnd))
		{
			if (cSuffix == '*' || cSuffix == '?' || cSuffix == '-')
			{
				p = pClassEnd + 1;
				continue;
			}
			return nullptr;
		}
		switch (cSuffix)
		{
		case '?':
		{
			const char* pResult = Match(pState, s + 1, pClassEnd + 1);
			if (pResult)
				return pResult;
			p = pClassEnd + 1;
			continue;
		}
		case '+': return MaxExpand(pState, s + 1, p, pClassEnd);
		case '*': return MaxExpand(pState, s, p, pClassEnd);
		case '-': return MinExpand(pState, s, p, pClassEnd);
		default:
			++s;
			p = pClassEnd;
			continue;
		}
	}
}

// Capture i of the match from s to e; with no captures, capture 0 is the whole match.
void PushCapture(SMatchState* pState, int i, const char* s, const char* e)
{
	lua_State* L = pState->m_L;
	if (i >= pState->m_iLevel)
	{
		if (i != 0)
			luaL_error(L, "invalid capture index %%%d", i + 1);
		lua_pushlstring(L, s, static_cast<size_t>(e - s));
		return;
	}
	const SCapture& capture = pState->m_Captures[i];
	if (capture.m_iLength == CAPTURE_OPEN)
		luaL_error(L, "unfinished capture");
	if (capture.m_iLength == CAPTURE_POSITION)
		lua_pushinteger(L, static_cast<lua_Integer>(capture.m_pStart - pState->m_pSubject) + 1);
	else
		lua_pushlstring(L, capture.m_pStart, static_cast<size_t>(capture.m_iLength));
}

// All captures, or the whole match when there are none and s is given.
int PushCaptures(SMatchState* pState, const char* s, const char* e)
{
	int iCount = (pState->m_iLevel == 0 && s) ? 1 : pState->m_iLevel;
	luaL_checkstack(pState->m_L, iCount, "too many captures");
	for (int i = 0; i < iCount; ++i)
		PushCapture(pState, i, s, e);
	return iCount;
}

// A position from the end when negative, clamped at 0.
lua_Integer RelativePosition(lua_Integer iPosition, size_t uLength)
{
	if (iPosition >= 0)
		return iPosition;
	if (static_cast<size_t>(0) - static_cast<size_t>(iPosition) > uLength)
		return 0;
	return static_cast<lua_Integer>(uLength) + iPosition + 1;
}

bool HasSpecials(const char* p, size_t uLength)
{
	static const char SPECIALS[] = "^$*+?.([%-";
	for (size_t i = 0; i < uLength; ++i)
	{
		if (p[i] != '\0' && std::strchr(SPECIALS, p[i]))
			return true;
	}
	return false;
}

// The first occurrence of the needle in the haystack, or null; comparisons count as steps, since
// a long needle over a long haystack takes a while too.
const char* FindPlain(SMatchState* pState, const char* pHaystack, size_t uHaystack, const char* pNeedle, size_t uNeedle)
{
	if (uNeedle == 0)
		return pHaystack;
	if (uNeedle > uHaystack)
		return nullptr;
	const char* pLast = pHaystack + (uHaystack - uNeedle);
	for (const char* p = pHaystack; p <= pLast; ++p)
	{
		p = static_cast<const char*>(std::memchr(p, *pNeedle, static_cast<size_t>(pLast - p) + 1));
		if (!p)
			return nullptr;
		Charge(pState, uNeedle);
		if (std::memcmp(p + 1, pNeedle + 1, uNeedle - 1) == 0)
			return p;
	}
	return nullptr;
}

int FindOrMatch(lua_State* L, bool bFind)
{
	size_t uSubject, uPattern;
	const char* pSubject = luaL_checklstring(L, 1, &uSubject);
	const char* pPattern = luaL_checklstring(L, 2, &uPattern);
	lua_Integer iInit = RelativePosition(luaL_optinteger(L, 3, 1), uSubject);
	if (iInit < 1)
		iInit = 1;
	else if (iInit > static_cast<lua_Integer>(uSubject) + 1)
	{
		lua_pushnil(L);
		return 1;
	}
	SMatchState state;
	const char* pStart = pSubject + iInit - 1;
	// As in Lua, find takes a pattern without magic characters as plain text (so a lone ')' is
	// no error there).
	if (bFind && (lua_toboolean(L, 4) || !HasSpecials(pPattern, uPattern)))
	{
		Prepare(&state, L, GetExpired(L, 1), pSubject, uSubject, pPattern, uPattern);
		const char* pFound = FindPlain(&state, pStart, uSubject - static_cast<size_t>(iInit - 1), pPattern, uPattern);
		if (pFound)
		{
			lua_pushinteger(L, static_cast<lua_Integer>(pFound - pSubject) + 1);
			lua_pushinteger(L, static_cast<lua_Integer>(pFound - pSubject + uPattern));
			return 2;
		}
		lua_pushnil(L);
		return 1;
	}
	bool bAnchor = uPattern > 0 && *pPattern == '^';
	if (bAnchor)
	{
		++pPattern;
		--uPattern;
	}
	Prepare(&state, L, GetExpired(L, 1), pSubject, uSubject, pPattern, uPattern);
	for (;;)
	{
		Restart(&state);
		const char* pMatchEnd = Match(&state, pStart, pPattern);
		if (pMatchEnd)
		{
			if (!bFind)
				return PushCaptures(&state, pStart, pMatchEnd);
			lua_pushinteger(L, static_cast<lua_Integer>(pStart - pSubject) + 1);
			lua_pushinteger(L, static_cast<lua_Integer>(pMatchEnd - pSubject));
			return PushCaptures(&state, nullptr, nullptr) + 2;
		}
		if (bAnchor || pStart >= state.m_pSubjectEnd)
			break;
		++pStart;
	}
	lua_pushnil(L);
	return 1;
}

int Find(lua_State* L)
{
	return FindOrMatch(L, true);
}

int MatchFunction(lua_State* L)
{
	return FindOrMatch(L, false);
}

// Where a gmatch iterator is: offsets, since it keeps the strings as upvalues.
struct SGmatchPosition
{
	size_t m_uNext;
	ptrdiff_t m_iLastMatchEnd;
};

// Upvalues: subject, pattern, position, expiry check.
int GmatchStep(lua_State* L)
{
	size_t uSubject, uPattern;
	const char* pSubject = lua_tolstring(L, lua_upvalueindex(1), &uSubject);
	const char* pPattern = lua_tolstring(L, lua_upvalueindex(2), &uPattern);
	SGmatchPosition* pPosition = static_cast<SGmatchPosition*>(lua_touserdata(L, lua_upvalueindex(3)));
	SMatchState state;
	Prepare(&state, L, GetExpired(L, 4), pSubject, uSubject, pPattern, uPattern);
	for (size_t uAt = pPosition->m_uNext; uAt <= uSubject; ++uAt)
	{
		Restart(&state);
		const char* pMatchEnd = Match(&state, pSubject + uAt, pPattern);
		// An empty match right where the last one ended does not count.
		if (pMatchEnd && pMatchEnd - pSubject != pPosition->m_iLastMatchEnd)
		{
			pPosition->m_uNext = static_cast<size_t>(pMatchEnd - pSubject);
			pPosition->m_iLastMatchEnd = pMatchEnd - pSubject;
			return PushCaptures(&state, pSubject + uAt, pMatchEnd);
		}
	}
	pPosition->m_uNext = uSubject + 1;
	return 0;
}

int Gmatch(lua_State* L)
{
	luaL_checkstring(L, 1);
	luaL_checkstring(L, 2);
	lua_settop(L, 2);
	SGmatchPosition* pPosition = static_cast<SGmatchPosition*>(lua_newuserdata(L, sizeof(SGmatchPosition)));
	pPosition->m_uNext = 0;
	pPosition->m_iLastMatchEnd = -1;
	lua_pushvalue(L, lua_upvalueindex(1));
	lua_pushcclosure(L, GmatchStep, 4);
	return 1;
}

// Appends the replacement string (argument 3) with its %0-%9 and %%.
void AddReplacementString(SMatchState* pState, luaL_Buffer* pBuffer, const char* s, const char* e)
{
	lua_State* L = pState->m_L;
	size_t uLength;
	const char* pText = lua_tolstring(L, 3, &uLength);
	for (size_t i = 0; i < uLength; ++i)
	{
		if (pText[i] != ESCAPE)
		{
			luaL_addchar(pBuffer, pText[i]);
			continue;
		}
		++i;
		char c = i < uLength ? pText[i] : '\0';
		if (c == ESCAPE)
			luaL_addchar(pBuffer, c);
		else if (c == '0')
			luaL_addlstring(pBuffer, s, static_cast<size_t>(e - s));
		else if (std::isdigit(static_cast<unsigned char>(c)))
		{
			PushCapture(pState, c - '1', s, e);
			luaL_tolstring(L, -1, nullptr);
			lua_remove(L, -2);
			luaL_addvalue(pBuffer);
		}
		else
			luaL_error(L, "invalid use of '%c' in replacement string", ESCAPE);
	}
}

void AddReplacement(SMatchState* pState, luaL_Buffer* pBuffer, const char* s, const char* e, int iType)
{
	lua_State* L = pState->m_L;
	if (iType == LUA_TFUNCTION)
	{
		lua_pushvalue(L, 3);
		int iCount = PushCaptures(pState, s, e);
		lua_call(L, iCount, 1);
	}
	else if (iType == LUA_TTABLE)
	{
		PushCapture(pState, 0, s, e);
		lua_gettable(L, 3);
	}
	else
	{
		AddReplacementString(pState, pBuffer, s, e);
		return;
	}
	// nil or false keeps the original text.
	if (!lua_toboolean(L, -1))
	{
		lua_pop(L, 1);
		lua_pushlstring(L, s, static_cast<size_t>(e - s));
	}
	else if (!lua_isstring(L, -1))
		luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
	luaL_addvalue(pBuffer);
}

int Gsub(lua_State* L)
{
	size_t uSubject, uPattern;
	const char* pSubject = luaL_checklstring(L, 1, &uSubject);
	const char* pPattern = luaL_checklstring(L, 2, &uPattern);
	int iType = lua_type(L, 3);
	lua_Integer iMaxReplacements = luaL_optinteger(L, 4, static_cast<lua_Integer>(uSubject) + 1);
	luaL_argcheck(L, iType == LUA_TNUMBER || iType == LUA_TSTRING || iType == LUA_TFUNCTION || iType == LUA_TTABLE, 3,
		"string/function/table expected");
	bool bAnchor = uPattern > 0 && *pPattern == '^';
	if (bAnchor)
	{
		++pPattern;
		--uPattern;
	}
	SMatchState state;
	Prepare(&state, L, GetExpired(L, 1), pSubject, uSubject, pPattern, uPattern);
	luaL_Buffer buffer;
	luaL_buffinit(L, &buffer);
	const char* s = pSubject;
	const char* pLastMatchEnd = nullptr;
	lua_Integer iReplacements = 0;
	while (iReplacements < iMaxReplacements)
	{
		Restart(&state);
		const char* pMatchEnd = Match(&state, s, pPattern);
		// An empty match right where the last one ended does not count.
		if (pMatchEnd && pMatchEnd != pLastMatchEnd)
		{
			++iReplacements;
			AddReplacement(&state, &buffer, s, pMatchEnd, iType);
			s = pLastMatchEnd = pMatchEnd;
		}
		else if (s < state.m_pSubjectEnd)
			luaL_addchar(&buffer, *s++);
		else
			break;
		if (bAnchor)
			break;
	}
	luaL_addlstring(&buffer, s, static_cast<size_t>(state.m_pSubjectEnd - s));
	luaL_pushresult(&buffer);
	lua_pushinteger(L, iReplacements);
	return 2;
}

}

void InstallLuaPatternFunctions(lua_State* L, int iStringTable, LuaPatternExpired pfnExpired)
{
	static const luaL_Reg FUNCTIONS[] = {
		{"find", Find},
		{"match", MatchFunction},
		{"gmatch", Gmatch},
		{"gsub", Gsub},
	};
	iStringTable = lua_absindex(L, iStringTable);
	SExpiredHolder* pHolder = static_cast<SExpiredHolder*>(lua_newuserdata(L, sizeof(SExpiredHolder)));
	pHolder->m_pfnExpired = pfnExpired;
	for (const luaL_Reg& function : FUNCTIONS)
	{
		lua_pushvalue(L, -1);
		lua_pushcclosure(L, function.func, 1);
		lua_setfield(L, iStringTable, function.name);
	}
	lua_pop(L, 1);
}

}
