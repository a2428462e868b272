/*
 * Checks that the pattern functions InstallLuaPatternFunctions puts into a table behave exactly as
 * the standard string library does. Each call runs through both inside one Lua state, and a
 * textual description of each outcome is compared. The fixture loads a Lua harness once and passes
 * it the real string table and the installed table. It keeps the comparison function the harness
 * returns in the registry, and Compare feeds that function a name and argument source. Further
 * tests cover start positions, plain find, replacements, bad arguments, method syntax, nesting
 * limits and the time check, which CountingCheck drives through two counters shared with the
 * tests.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "../../src/LuaScripting/LuaPattern.h"

using namespace Astrel3D;

namespace {

// Counts calls to the check since the last reset; tests reset it before a case and read it
// afterwards to see exactly how many checks ran.
int g_iChecks = 0;
// The check says the time is up from this call on; never when 0.
int g_iExpireAtCheck = 0;

// Serves as the time check handed to InstallLuaPatternFunctions and returns true from the
// g_iExpireAtCheck-th call on: with g_iExpireAtCheck = 5, calls 1 to 4 return false and call 5
// returns true.
bool CountingCheck(lua_State*)
{
	++g_iChecks;
	return g_iExpireAtCheck != 0 && g_iChecks >= g_iExpireAtCheck;
}

// Runs a call through the real string library and through ours, each under pcall, and describes
// every result (types, values, error messages) so the two can be compared as text. gmatch is
// run to its end. Arguments are Lua source, evaluated with F (replacement functions) and
// T (replacement tables) in scope.
const char* HARNESS = R"lua(
local real, mine = ...
local function show(v)
	local t = type(v)
	if t == "string" then return string.format("%q", v) end
	if t == "number" then return math.type(v) .. ":" .. string.format("%.17g", v) end
	if t == "boolean" or t == "nil" then return tostring(v) end
	return t
end
local function describe(...)
	local out = { tostring(select("#", ...)) }
	for i = 1, select("#", ...) do out[#out + 1] = show((select(i, ...))) end
	return table.concat(out, " ")
end
local function call(f, ...) return f(...) end
local function all(f, ...)
	local it = f(...)
	local out = {}
	for _ = 1, 500 do
		local r = table.pack(it())
		if r[1] == nil then out[#out + 1] = "end " .. r.n break end
		out[#out + 1] = describe(table.unpack(r, 1, r.n))
	end
	return table.concat(out, "; ")
end
local F = {
	tag = function(...) local t = table.pack(...) for i = 1, t.n do t[i] = tostring(t[i]) end return "<" .. t.n .. ":" .. table.concat(t, ",") .. ">" end,
	none = function() end,
	no = function() return false end,
	int = function() return 7 end,
	float = function() return 2.5 end,
	tbl = function() return {} end,
	yes = function() return true end,
	fail = function(s) error("from replacement " .. tostring(s)) end,
}
local T = {
	map = { hello = "HI", world = 42, a = "A", [1] = "one", [2] = 2.5, o = false },
	bad = { a = true, b = {}, l = print },
}
local env = setmetatable({ F = F, T = T }, { __index = _G })
local function evaluate(src)
	return table.pack(assert(load("return " .. src, "=args", "t", env))())
end
local function run(lib, name, args)
	if name == "gmatch" then return describe(pcall(all, lib.gmatch, table.unpack(args, 1, args.n))) end
	return describe(pcall(call, lib[name], table.unpack(args, 1, args.n)))
end
local methods = {}
for _, name in ipairs({ "find", "match", "gmatch", "gsub" }) do
	methods[name] = assert(load("return function(s, ...) return s:" .. name .. "(...) end"))()
end
local function runMethod(lib, name, args)
	local meta = getmetatable("")
	local saved = meta.__index
	meta.__index = lib
	local f = methods[name]
	local result
	if name == "gmatch" then result = describe(pcall(all, f, table.unpack(args, 1, args.n)))
	else result = describe(pcall(f, table.unpack(args, 1, args.n))) end
	meta.__index = saved
	return result
end
return function(name, src, asMethod)
	local args = evaluate(src)
	if asMethod then return runMethod(real, name, args), runMethod(mine, name, args) end
	return run(real, name, args), run(mine, name, args)
end
)lua";

// Each test gets its own Lua state, so harness globals and string metatable changes cannot leak
// between tests.
class LuaPatternTest : public testing::Test
{
protected:
	// Resets both counters first so an expiry set by an earlier test cannot fire here, then builds
	// a state with the standard libraries.
	LuaPatternTest()
	{
		g_iChecks = 0;
		g_iExpireAtCheck = 0;
		L = luaL_newstate();
		luaL_openlibs(L);
		lua_newtable(L);
		// The new table is at -1, so the functions land in it before lua_setglobal pops it and
		// names it mine.
		InstallLuaPatternFunctions(L, -1, CountingCheck);
		lua_setglobal(L, "mine");
		// The harness is loaded once and called with string and mine as its two varargs, the real
		// and the installed library.
		EXPECT_EQ(luaL_loadbuffer(L, HARNESS, strlen(HARNESS), "=harness"), LUA_OK);
		lua_getglobal(L, "string");
		lua_getglobal(L, "mine");
		// On success the only result left on the stack is the comparison function, which luaL_ref
		// pops and keeps in the registry.
		EXPECT_EQ(lua_pcall(L, 2, 1, 0), LUA_OK) << lua_tostring(L, -1);
		m_iCompare = luaL_ref(L, LUA_REGISTRYINDEX);
	}
	~LuaPatternTest() override { lua_close(L); }

	// Compares one call; the arguments are Lua source.
	void Compare(const char* szName, const std::string& strArguments, bool bAsMethod = false)
	{
		// Pushes the comparison function and its three arguments; the two returned descriptions
		// sit at -2 for the real library and -1 for the installed one.
		lua_rawgeti(L, LUA_REGISTRYINDEX, m_iCompare);
		lua_pushstring(L, szName);
		lua_pushstring(L, strArguments.c_str());
		lua_pushboolean(L, bAsMethod);
		// Fails the test at once if the harness itself errors, for example when the argument
		// source does not compile, because evaluate asserts on load.
		ASSERT_EQ(lua_pcall(L, 3, 2, 0), LUA_OK) << lua_tostring(L, -1);
		EXPECT_STREQ(lua_tostring(L, -2), lua_tostring(L, -1))
			<< (bAsMethod ? "method " : "") << szName << "(" << strArguments << ")";
		// Pops both descriptions so the stack is level for the next Compare.
		lua_pop(L, 2);
		// Counts compared calls so each test can report its total through RecordProperty.
		++m_iCases;
	}

	// Runs a chunk; its error message, or "" when it succeeds.
	std::string Error(const char* szChunk)
	{
		// On failure luaL_dostring leaves the error on top; it is copied and popped so repeated
		// calls keep the stack balanced.
		if (luaL_dostring(L, szChunk) == LUA_OK)
			return "";
		std::string strMessage = lua_tostring(L, -1);
		lua_pop(L, 1);
		return strMessage;
	}

	lua_State* L;
	int m_iCompare;
	int m_iCases = 0;
};

// Error messages may begin with a location, so tests compare only their ends: "abc" ends with "bc"
// because 3 >= 2 and the two characters from index 1 equal "bc".
bool EndsWith(const std::string& strText, const std::string& strEnd)
{
	return strText.size() >= strEnd.size() && strText.compare(strText.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}

// Subjects and patterns as Lua source.
const std::vector<std::string> SUBJECTS = {
	R"("")", R"("a")", R"("aaa")", R"("hello world")", R"("  key = value  ")", R"~("x(y(z)w)v)")~",
	R"("THE (quick) fox")", R"("abc123def456")", R"("a.b-c+d*e?f%g")", R"("[x]^y$z")", R"("\0a\0b\0")",
	R"("foo bar foo")", R"("\200\255caf\233 \127")", R"("one\ntwo\tthree\r")", R"("aXbXcX")",
};

// Malformed entries are included on purpose: the harness describes pcall failures too, so error
// messages must match as well as results.
const std::vector<std::string> PATTERNS = {
	// Literals, anchors and the dot.
	R"("")", R"("a")", R"("o w")", R"("^a")", R"("^h")", R"("a$")", R"("X$")", R"("^$")", R"("$")", R"("^")",
	R"("^^")", R"("a^")", R"("$a")", R"("a$b")", R"(".")", R"("..")", R"("^.-$")", R"("\0")", R"("a\0")",
	// Classes and their complements.
	R"("%a+")", R"("%A+")", R"("%d+")", R"("%D")", R"("%l+")", R"("%L")", R"("%u+")", R"("%U+")", R"("%s+")",
	R"("%S+")", R"("%w+")", R"("%W")", R"("%p")", R"("%P+")", R"("%c")", R"("%C+")", R"("%x+")", R"("%X")",
	R"("%g+")", R"("%G")", R"("%z")", R"("%Z+")", R"("%.")", R"("%%")", R"("%^")", R"("%$")", R"("%(")", R"("%]")",
	// Sets.
	R"("[aeiou]")", R"("[^aeiou]+")", R"("[a-f]+")", R"("[%a%d]+")", R"("[%]]")", R"("[]]")", R"("[^]]+")",
	R"("[a-]")", R"("[-a]+")", R"("[%-]")", R"("[a-%%]")", R"("[%w_]+")", R"("[%a-z]")", R"("[a-%a]+")",
	R"("[%^]")", R"("[^%s%p]+")", R"("[\0-\31]")", R"("[\128-\255]+")", R"("[z-a]")", R"("[.]")", R"("[^^]")",
	// Quantifiers.
	R"("a*")", R"("a+")", R"("a-")", R"("a?")", R"(".-")", R"(".*")", R"("%w*$")", R"("x*")", R"("a-b")",
	R"("o.-o")", R"("[ab]*X")", R"("%s*(.-)%s*$")", R"("^%s*(.-)%s*$")", R"("%d?%d?%d")", R"("a+$")",
	// Captures and positions.
	R"~("(a*)")~", R"~("(a)(b?)")~", R"~("()")~", R"~("()a()")~", R"~("(h)(e)(l)(l)(o)")~", R"~("(%w+)%s*=%s*(%w+)")~",
	R"~("((a)(b))")~", R"~("(a(b(c)))")~", R"~("(.)(.)")~", R"("(o)(.-)%1")", R"("(.)%1")", R"("(a*)%1")",
	R"~("(()%1)")~", R"~("()(%w)()")~", R"~("(%a+) (%a+)")~",
	// Balance and frontier.
	R"~("%b()")~", R"("%b((")", R"("%bxy")", R"("%b[]")", R"("%b\0\0")", R"("%f[%w]%w+")", R"("%f[%W]")",
	R"("%f[%a]")", R"("%f[%z]")", R"("%f[^\0]")", R"("%f[%l]%a")", R"("%f[]]")",
	// Malformed patterns and invalid captures.
	R"("(")", R"~("(()")~", R"~(")")~", R"~("a)")~", R"("%")", R"("a%")", R"("[a")", R"("[")", R"("[^")", R"("[%")",
	R"("[]")", R"("%f")", R"("%fa")", R"("x%f")", R"("%b")", R"("%bx")", R"("%1")", R"("(a)%2")", R"~("(a%1)")~",
	R"("%0")", R"("(a)%0")", R"("x[")", R"~("((((((((((((((((((((((((((((((((((a))))))))))))))))))))))))))))))))")~",
	R"~("(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)")~",
};

TEST_F(LuaPatternTest, SubjectsAgainstPatternsMatchLua)
{
	// Crosses every subject with every pattern for the three calls that take no replacement;
	// gmatch is iterated to its end by the harness.
	for (const char* szName : {"find", "match", "gmatch"})
		for (const std::string& strSubject : SUBJECTS)
			for (const std::string& strPattern : PATTERNS)
				Compare(szName, strSubject + ", " + strPattern);
	// gsub runs with "<%0>" so every whole match shows up wrapped in the result, making
	// differences in match boundaries visible.
	for (const std::string& strSubject : SUBJECTS)
		for (const std::string& strPattern : PATTERNS)
			Compare("gsub", strSubject + ", " + strPattern + R"(, "<%0>")");
	RecordProperty("cases", m_iCases);
}

TEST_F(LuaPatternTest, StartPositionsAndPlainFindMatchLua)
{
	// The bounds are chosen around "hello world", which has 11 bytes, so -11, -12, 11, 12 and 13
	// test clamping at both ends. Numeric strings, floats and non-numbers compare the argument
	// conversion errors.
	const std::vector<std::string> inits = {"nil", "0", "1", "2", "-1", "-2", "-11", "-12", "-100", "11", "12",
		"13", "100", "math.mininteger", "math.maxinteger", "2.0", "'3'", "' 4 '", "1.5", "'x'", "{}", "true"};
	const std::vector<std::string> cases = {R"("hello world", "o")", R"("hello world", "")", R"("hello world", "^h")",
		R"("hello world", "l+")", R"~("hello world", "()")~", R"("hello world", "%w+$")", R"~("hello world", "(o)")~",
		R"("hello world", ".-")"};
	for (const std::string& strCase : cases)
	{
		for (const std::string& strInit : inits)
		{
			Compare("match", strCase + ", " + strInit);
			// Plain values include non-booleans such as 0 and 'yes', which Lua treats as true.
			for (const char* szPlain : {"", ", nil", ", true", ", false", ", 0", ", 'yes'"})
				Compare("find", strCase + ", " + strInit + szPlain);
		}
	}
	// Plain find takes magic characters literally; without any, a pattern is searched plainly.
	for (const char* szCase : {R"("a.b(c)[d]%e", ".", true)", R"~("a.b(c)[d]%e", "(c)", 1, true)~",
			 R"("a.b(c)[d]%e", "%e", -2, true)", R"("a.b(c)[d]%e", "[d]")", R"~("a)b", ")")~", R"~("a)b", "a)")~",
			 R"("a]b", "]")", R"("\0x\0", "\0", 2)", R"("abcabc", "cab", 1, true)", R"("ab", "abc", 1, true)",
			 R"("aaab", "aab")", R"("x", "", 2, true)", R"("x", "", 3, true)", R"("a^b", "^b", 1, true)",
			 R"("a^b", "^b")", R"(12345, 34)", R"(1.5, ".")", R"(12345, 3, -3)"})
	{
		// The same arguments also go to match, where the extra values are compared as Lua handles
		// them.
		Compare("find", szCase);
		Compare("match", szCase);
	}
	RecordProperty("cases", m_iCases);
}

TEST_F(LuaPatternTest, ReplacementsMatchLua)
{
	const std::vector<std::string> targets = {R"("hello world", "%w+")", R"~("hello world", "(%w+) (%w+)")~",
		R"("hello world", "o")", R"("hello world", "")", R"("hello world", "^%w+")", R"("abc", "%w*")",
		R"("abc", ".-")", R"~("abc", "()")~", R"("a,b,,c", "[^,]*")", R"~("hello", "(l)(l)")~", R"~("hello", "(h)()")~",
		R"("abc", "^")", R"("abc", "$")", R"("abc", "^$")", R"("", "")", R"("", "x*")", R"("hello", "(")",
		R"("hello", "x(")", R"~("hello", "()(l)")~"};
	// Replacements cover string escapes, including invalid ones, plus numbers, functions returning
	// each kind of value or raising an error, and tables with good and bad values.
	const std::vector<std::string> replacements = {R"("[%0]")", R"("<%1>")", R"("%2%1")", R"("%%")", R"("%")",
		R"("a%")", R"("%x")", R"("%9")", R"("")", R"("x\0y")", "5", "2.5", "F.tag", "F.none", "F.no", "F.int",
		"F.float", "F.tbl", "F.yes", "F.fail", "T.map", "T.bad", "{}"};
	// Limits cover absent, nil, zero, negative, float-valued, string and extreme integer counts.
	const std::vector<std::string> limits = {"", ", nil", ", 0", ", 1", ", 2", ", -1", ", 2.0", ", '1'", ", 1.5",
		", math.maxinteger", ", math.mininteger"};
	for (const std::string& strTarget : targets)
		for (const std::string& strReplacement : replacements)
			for (const std::string& strLimit : limits)
				Compare("gsub", strTarget + ", " + strReplacement + strLimit);
	RecordProperty("cases", m_iCases);
}

TEST_F(LuaPatternTest, BadArgumentsAndMethodCallsMatchLua)
{
	// Covers missing arguments, wrong types and extra values in each position.
	const std::vector<std::string> arguments = {"", R"("a")", R"(nil, "a")", R"({}, "a")", R"("a", {})",
		R"("a", nil)", R"(12, 2)", R"(1.5, "%.")", R"("a", "a", {})", R"("a", "a", true)", R"("a", "a", "b", {})",
		R"("a", "a", nil, 2)", R"("a", "a", "b", "x")", R"("a", "a", error)", R"("a", "a", "%1", 1.5)"};
	for (const char* szName : {"find", "match", "gmatch", "gsub"})
		for (const std::string& strArguments : arguments)
			Compare(szName, strArguments);
	const std::vector<std::string> methodArguments = {R"("hello world")", R"("hello world", "o", 6)",
		R"~("hello world", "(o)(.)")~", R"("hello world", "%w+")", R"("hello world", "o", "0")",
		R"~("hello world", "(%w+)", F.tag, 1)~", R"("x")", R"("x", 1)", R"("x", {})"};
	// With the method flag, the harness points the string metatable's __index at each library in
	// turn and restores it afterwards, so s:name(...) reaches the library under test.
	for (const char* szName : {"find", "match", "gmatch", "gsub"})
		for (const std::string& strArguments : methodArguments)
			Compare(szName, strArguments, true);
	RecordProperty("cases", m_iCases);
}

TEST_F(LuaPatternTest, DeepPatternsMatchLua)
{
	// Nesting beyond what Lua allows fails as in Lua, around its limit.
	for (int iRepeat : {1, 198, 199, 200, 201, 5000})
	{
		// Subjects and patterns are built in Lua with rep, so very long arguments stay short as
		// source.
		std::string strN = std::to_string(iRepeat);
		Compare("find", "('a'):rep(" + strN + "), ('a?'):rep(" + strN + ")");
		Compare("match", "('a'):rep(" + strN + "), ('a-'):rep(" + strN + ") .. '$'");
		Compare("match", "('a'):rep(" + strN + "), ('(a)%1'):rep(" + strN + ")");
		Compare("gsub", "('ab'):rep(" + strN + "), ('.?'):rep(" + strN + "), ''");
		Compare("find", "('a'):rep(" + strN + "), ('a*'):rep(" + strN + ") .. 'b', 1, true");
		Compare("find", "('(a'):rep(" + strN + ") .. (')'):rep(" + strN + "), '%b()'");
	}
	// Tries one capture below, exactly at and one above 32, so both success and the capture-count
	// error are compared.
	for (int iCaptures : {31, 32, 33})
		Compare("match", "('a'):rep(40), ('(a)'):rep(" + std::to_string(iCaptures) + ")");
	RecordProperty("cases", m_iCases);
}

TEST_F(LuaPatternTest, DeepPatternsFailInsteadOfCrashing)
{
	// These sizes are only run through the installed functions; the test expects each to end in an
	// error rather than run out of native stack.
	const char* cases[] = {
		"mine.find(('a'):rep(100000), ('a?'):rep(100000))",
		"mine.match(('a'):rep(100000), ('a-'):rep(100000) .. '$')",
		"mine.gsub(('a'):rep(10000), ('.?'):rep(10000) .. '()', '')",
		"mine.find(('a'):rep(100000), ('(a)'):rep(30) .. ('a?'):rep(100000))",
	};
	for (const char* szCall : cases)
		EXPECT_TRUE(EndsWith(Error(szCall), "pattern too complex")) << szCall;
}

// Backtracking that would hold Lua's own functions for ages stops when the check says so, at
// the very check that says it.
TEST_F(LuaPatternTest, EndlessMatchingStopsWhenTimeIsUp)
{
	// The last case calls find inside a gsub callback, so the time-out must also stop work started
	// from a replacement function.
	const char* cases[] = {
		"mine.find(('a'):rep(60), ('a*'):rep(30) .. 'b')",
		"mine.match(('a'):rep(60), ('a-'):rep(30) .. 'b')",
		"mine.gsub(('a'):rep(60), ('a*'):rep(30) .. 'b', '')",
		"for _ in mine.gmatch(('a'):rep(60), ('.-'):rep(30) .. '$b') do end",
		"mine.find(('(' ):rep(1000000), '%b()')",
		"mine.find(('a'):rep(1000000), '(.*)%1b')",
		"mine.find(('a'):rep(1000000), ('a'):rep(500000) .. 'b', 1, true)",
		"('x'):rep(20):gsub('x', function() return mine.find(('a'):rep(60), ('a*'):rep(30) .. 'b') end)",
	};
	for (const char* szCall : cases)
	{
		g_iChecks = 0;
		// Expiry at the fifth check; the call must fail with the time-out message.
		g_iExpireAtCheck = 5;
		std::string strError = Error(szCall);
		EXPECT_TRUE(EndsWith(strError, "script timed out")) << szCall << ": " << strError;
		// Exactly 5 shows matching stops at the check that first returns true, with no further
		// checks after it.
		EXPECT_EQ(g_iChecks, 5) << szCall;
	}
}

// The check runs during long work without changing its results.
TEST_F(LuaPatternTest, ChecksDoNotDisturbResults)
{
	// g_iExpireAtCheck stays 0 here, so the check never expires; results must still equal Lua's
	// while the check runs many times.
	Compare("gsub", "('ab'):rep(5000), '(%w)', '%1%0'");
	Compare("find", "('a'):rep(60), ('a*'):rep(3) .. 'b'");
	Compare("gmatch", "('key=value '):rep(2000), '(%w+)=(%w+)'");
	EXPECT_GT(g_iChecks, 10);
}

}
