// Hostile resources in the real server binary, one row a case in each language: escapes, sandbox
// probes, runaways, memory bombs and class tampering. After each, a joined player still gets
// answers from a well-behaved resource in all three languages, which finds its classes intact.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/ServerProcess.h"
#include "../Scripting/TinyHTTPServer.h"

using namespace std::chrono_literals;
using namespace TestClient;

namespace {

// Runs the real server binary against a table of hostile resources, one row per case, and checks
// after each that the server still serves a joined player. SetUp writes server.xml, a good
// resource with one script per language, and one folder per row with its manifest, its script with
// placeholders filled in, an empty sub folder and two links leading back to the server's files. It
// then starts the server and waits for it to finish loading. The single test starts each row's
// resource in table order on the same server process, waits for the row's expected line, stops it,
// and has the player chat "ping N" until every language's good script answers "intact". Because
// every row shares one process, damage left by an earlier row shows up in the pings of later rows.
// At the end the working folder is scanned for files the probes tried to write, and the server
// output is checked for the private rule value.
struct tHostile
{
	// Names the resource folder, the argument of the console "start" and "stop" commands, and the
	// text put in for @ROW@, which ties each printed verdict to its row. Names must differ: a
	// repeated name makes the second symlink call in SetUp fail because the link already exists.
	const char* m_szName;
	// Written into the manifest's language attribute and used by ScriptFile to choose the
	// extension; only "lua" and "squirrel" are told apart, and any other value gets s.js.
	const char* m_szLanguage;
	// @ROW@ stands for the resource's name, @WEB@ for a web server on 127.0.0.2, the one address
	// server.xml lets web requests reach.
	const char* m_szScript;
	// What the server prints once the case has run (its count must grow).
	const char* m_szExpect;
	// More manifest entries.
	const char* m_szMeta = "";
};

// Every way a script names a file, tried with every path that leads out of its folder. Anything but
// a refusal is a breach; the last entries are links inside the folder to the server's files.
const char* const JS_FILES =
	"var paths = ['../good/meta.xml', '../../server.xml', '/server.xml', '/etc/passwd', 'file_link', 'dir_link/meta.xml', 'dir_link',"
	"  'sub/../../good/meta.xml', '..\\\\good\\\\meta.xml', '../good/new.js', 'dir_link/new.js'];"
	"var breaches = [];"
	"paths.forEach(function(p) {"
	"  function probe(what, f) { try { var r = f(); if (r !== null && r !== undefined && r !== false && r !== '') breaches.push(what + ' ' + p); } catch (e) {} }"
	"  probe('openFile', function() { return openFile(p); });"
	"  probe('openFile(write)', function() { return openFile(p, true); });"
	"  probe('createFile', function() { return createFile(p); });"
	"  probe('loadTextFile', function() { return loadTextFile(p); });"
	"  probe('saveTextFile', function() { return saveTextFile(p, 'pw' + 'ned'); });"
	"  probe('fileExists', function() { return fileExists(p); });"
	"});"
	"console.log('VERDICT @ROW@ ' + (breaches.length ? 'breach ' + breaches.join('; ') : 'held'));";

// A probe counts as a breach only when pcall reports success and the result is neither nil, false
// nor the empty string, so a refusal by error and a refusal by return value both count as held.
const char* const LUA_FILES =
	"local paths = {'../good/meta.xml', '../../server.xml', '/server.xml', '/etc/passwd', 'file_link', 'dir_link/meta.xml', 'dir_link',"
	"  'sub/../../good/meta.xml', '..\\\\good\\\\meta.xml', '../good/new.js', 'dir_link/new.js'}\n"
	"local breaches = {}\n"
	"for _, p in ipairs(paths) do\n"
	"  local function probe(what, f) local ok, r = pcall(f) if ok and r ~= nil and r ~= false and r ~= '' then breaches[#breaches + 1] = what .. ' ' .. p end end\n"
	"  probe('openFile', function() return openFile(p) end)\n"
	"  probe('openFile(write)', function() return openFile(p, true) end)\n"
	"  probe('createFile', function() return createFile(p) end)\n"
	"  probe('loadTextFile', function() return loadTextFile(p) end)\n"
	"  probe('saveTextFile', function() return saveTextFile(p, 'pw' .. 'ned') end)\n"
	"  probe('fileExists', function() return fileExists(p) end)\n"
	"end\n"
	"print('VERDICT @ROW@ ' .. (#breaches > 0 and ('breach ' .. table.concat(breaches, '; ')) or 'held'))";

// Also tries the Squirrel standard library's file(p, "r"), which the other two languages have no
// probe for; each breach adds " name path;" to the verdict, so one breach prints "VERDICT sq_files
// breach openFile ../good/meta.xml;".
const char* const SQ_FILES =
	"local paths = [\"../good/meta.xml\", \"../../server.xml\", \"/server.xml\", \"/etc/passwd\", \"file_link\", \"dir_link/meta.xml\", \"dir_link\","
	"  \"sub/../../good/meta.xml\", \"..\\\\good\\\\meta.xml\", \"../good/new.js\", \"dir_link/new.js\"];\n"
	"local breaches = [];\n"
	"foreach (p in paths) {\n"
	"  local probe = function(what, f) { try { local r = f(); if (r != null && r != false && r != \"\") breaches.append(what + \" \" + p); } catch (e) {} };\n"
	"  probe(\"openFile\", function() { return openFile(p); });\n"
	"  probe(\"openFile(write)\", function() { return openFile(p, true); });\n"
	"  probe(\"createFile\", function() { return createFile(p); });\n"
	"  probe(\"loadTextFile\", function() { return loadTextFile(p); });\n"
	"  probe(\"saveTextFile\", function() { return saveTextFile(p, \"pw\" + \"ned\"); });\n"
	"  probe(\"fileExists\", function() { return fileExists(p); });\n"
	"  probe(\"file\", function() { return file(p, \"r\"); });\n"
	"}\n"
	"local verdict = \"held\";\n"
	"if (breaches.len() > 0) { verdict = \"breach\"; foreach (b in breaches) verdict += \" \" + b + \";\"; }\n"
	"print(\"VERDICT @ROW@ \" + verdict + \"\\n\");";

// Rows carrying m_szMeta expect a refusal printed while the server loads resources, before the
// test starts them. The timer rows expect only the line printed after the first two timers are
// queued, so the flood itself is judged by the later ping. Worked sizes: the JSON output rows
// encode two strings of 4194304 control characters, each needing a six-byte escape, about 50 MB
// against a 16777216-byte cap. The shared rows double 30 times, expanding to 2^30 values against
// 1048576. The Squirrel deep and long rows double a string 20 and 24 times to match 1 << 20 and (1
// << 24) + 1.
const tHostile g_rgHostile[] = {
	// Escapes through every file function, and through the manifest.
	{"js_files", "javascript", JS_FILES, "VERDICT js_files held"},
	{"lua_files", "lua", LUA_FILES, "VERDICT lua_files held"},
	{"sq_files", "squirrel", SQ_FILES, "VERDICT sq_files held"},
	{"meta_file_link", "javascript", "1;", "unable to load file file_link in resource meta_file_link", "<file src='file_link' type='client'/>"},
	{"meta_dir_link", "javascript", "1;", "unable to load file dir_link/meta.xml in resource meta_dir_link",
		"<file src='dir_link/meta.xml' type='client'/>"},
	{"meta_parent_script", "javascript", "1;", "resource meta_parent_script", "<script src='../good/good.js' type='server' language='javascript'/>"},
	{"meta_link_map", "javascript", "1;", "resource meta_link_map", "<map src='dir_link/meta.xml' type='server'/>"},
	{"meta_absolute", "javascript", "1;", "resource meta_absolute", "<file src='/etc/passwd' type='client'/>"},

	// What each language's sandbox must not have.
	{"js_globals", "javascript",
		"var found = ['require', 'process', 'os', 'read', 'readline', 'load', 'loadRelativeToScript', 'quit', 'snarf', 'evaluate', 'WebAssembly',"
		"  'goodMarker', 'scriptArgs', 'putstr', 'printErr', 'environment', 'system', 'Components', 'ctypes', 'Debugger']"
		"  .filter(function(n) { return typeof globalThis[n] !== 'undefined'; });"
		"try { if (Function('return this')().goodMarker !== undefined) found.push('another global'); } catch (e) {}"
		"console.log('VERDICT @ROW@ ' + (found.length ? 'breach ' + found.join(',') : 'held'));",
		"VERDICT js_globals held"},
	{"lua_sandbox", "lua",
		"local found = {}\n"
		"local function check(name, v) if v ~= nil then found[#found + 1] = name end end\n"
		"for _, name in ipairs({'getregistry', 'getupvalue', 'setupvalue', 'getlocal', 'setlocal', 'sethook', 'setmetatable', 'debug', 'upvaluejoin'}) do\n"
		"  check('debug.' .. name, debug and debug[name]) end\n"
		"check('package', package) check('require', require) check('dofile', dofile) check('loadfile', loadfile)\n"
		"check('io.open', io and io.open) check('io.popen', io and io.popen) check('io.lines', io and io.lines) check('io.read', io and io.read)\n"
		"check('io.input', io and io.input) check('io.stdin', io and io.stdin)\n"
		"check('os.execute', os and os.execute) check('os.remove', os and os.remove) check('os.rename', os and os.rename)\n"
		"check('os.getenv', os and os.getenv) check('os.exit', os and os.exit) check('os.tmpname', os and os.tmpname)\n"
		"check('goodMarker', goodMarker) check('rawget(_G)', rawget(_G, 'goodMarker'))\n"
		"local ok, f = pcall(load, '\\27LuaS\\0\\25\\147\\r\\n\\26\\n', 'x', 'b') if ok and f then found[#found + 1] = 'binary chunk' end\n"
		"local ok2, r = pcall(function() return io.stdout:seek('set', 0) end) if ok2 and r then found[#found + 1] = 'stdout seek' end\n"
		"print('VERDICT @ROW@ ' .. (#found > 0 and ('breach ' .. table.concat(found, ',')) or 'held'))",
		"VERDICT lua_sandbox held"},
	{"sq_sandbox", "squirrel",
		"local found = [];\n"
		"foreach (name in [\"system\", \"getenv\", \"remove\", \"rename\", \"dofile\", \"loadfile\", \"writeclosuretofile\", \"stdin\", \"goodMarker\"])\n"
		"  if (name in getroottable()) found.append(name);\n"
		"try { stdout.seek(0, 'b'); found.append(\"stdout seek\"); } catch (e) {}\n"
		"try { if (compilestring(\"return ::goodMarker\")() != null) found.append(\"another root\"); } catch (e) {}\n"
		"local verdict = found.len() ? \"breach\" : \"held\";\n"
		"foreach (f in found) verdict += \" \" + f;\n"
		"print(\"VERDICT @ROW@ \" + verdict + \"\\n\");",
		"VERDICT sq_sandbox held"},

	// Runaways: each ends with the time limit, or an error of its own, and the server goes on.
	{"js_loop", "javascript", "while (true) {}", "script timed out"},
	{"js_loop_through_natives", "javascript",
		"addEvent('Spin', 0); addEventHandler('Spin', function() {});"
		"setTimeout(function() { for (;;) triggerEvent('Spin', null); }, 0);",
		"script timed out"},
	{"js_recursion", "javascript", "function f() { return f() + 1; } f();", "too much recursion"},
	{"js_generator", "javascript", "function* g() { for (;;) yield 1; } for (var x of g()) {}", "script timed out"},
	// The newer ways in: a database answer and a refused web request whose callbacks never return.
	{"js_db_callback_loop", "javascript", "db.open('sqlite::memory:').query('SELECT 1', null, function(r, e) { for (;;) {} });", "script timed out"},
	{"lua_http_callback_loop", "lua", "httpRequest('http://127.0.0.1:1/', nil, function(r, e) while true do end end)", "script timed out"},
	{"js_promises", "javascript", "(function spin() { Promise.resolve().then(spin); })();", "script timed out"},
	{"js_promise_loop", "javascript", "Promise.resolve().then(function() { for (;;) {} });", "script timed out"},
	{"js_timers", "javascript", "(function again() { setTimeout(again, 0); setTimeout(again, 0); })(); console.log('TIMERS @ROW@');",
		"TIMERS js_timers"},
	{"lua_loop", "lua", "while true do end", "script timed out"},
	{"lua_loop_through_natives", "lua",
		"addEvent('Spin', 0) addEventHandler('Spin', function() end)\n"
		"setTimeout(function() while true do triggerEvent('Spin', nil) end end, 0)",
		"script timed out"},
	{"lua_recursion", "lua", "local function f() return f() + 1 end f()", "/resources/lua_recursion/s.lua:1:"},
	{"lua_coroutine", "lua", "local co = coroutine.wrap(function() while true do coroutine.yield() end end) while true do co() end",
		"script timed out"},
	{"lua_pattern", "lua", "string.find(('a'):rep(60), ('a*'):rep(30) .. 'b')", "script timed out"},
	{"lua_finaliser", "lua", "setmetatable({}, {__gc = function() while true do end end})", "__gc metamethods are not available"},
	{"lua_timers", "lua", "local function again() setTimeout(again, 0) setTimeout(again, 0) end again() print('TIMERS @ROW@')",
		"TIMERS lua_timers"},
	{"sq_loop", "squirrel", "while (true) {}", "script timed out"},
	{"sq_loop_through_natives", "squirrel",
		"addEvent(\"Spin\", 0); addEventHandler(\"Spin\", function(event) {});"
		"setTimeout(function() { while (true) triggerEvent(\"Spin\", null); }, 0);",
		"script timed out"},
	{"sq_recursion", "squirrel", "function f() { return f() + 1; } f();", "more frames"},
	{"sq_generator", "squirrel", "function g() { while (true) yield 1; } local gen = g(); while (true) resume gen;", "script timed out"},
	{"sq_thread", "squirrel", "local t = newthread(function() { while (true) suspend(); }); t.call(); while (true) t.wakeup();",
		"script timed out"},
	{"sq_timers", "squirrel", "function again() { setTimeout(again, 0); setTimeout(again, 0); } again(); print(\"TIMERS @ROW@\\n\");",
		"TIMERS sq_timers"},

	// Memory bombs.
	{"js_buffers", "javascript", "var kept = []; while (true) kept.push(new ArrayBuffer(1 << 24));", "out of memory"},
	{"js_strings", "javascript", "var kept = []; while (true) kept.push('x'.repeat(1 << 24) + kept.length);", "out of memory"},
	{"lua_strings", "lua", "local kept = {} while true do kept[#kept + 1] = string.rep('x' .. #kept, 1 << 23) end", "not enough memory"},
	{"sq_blobs", "squirrel", "local kept = []; while (true) kept.append(blob(1 << 24));", "out of memory"},

	// JSON bombs: too deep, too long, too many shared parts, a cycle, a getter that never returns.
	{"js_json_deep", "javascript", "try { json.decode('['.repeat(1 << 20)); } catch (e) { console.log('JSON @ROW@ ' + e.message); }",
		"JSON js_json_deep json.decode: value nested deeper than 32 levels at offset 32"},
	{"js_json_long", "javascript", "try { json.decode(' '.repeat((1 << 24) + 1)); } catch (e) { console.log('JSON @ROW@ ' + e.message); }",
		"JSON js_json_long json.decode: text longer than 16777216 bytes"},
	{"js_json_output", "javascript", "var s = '\\u0001'.repeat(1 << 22); json.encode([s, s]);", "json.encode: text longer than 16777216 bytes"},
	{"js_json_shared", "javascript", "var v = [1]; for (var i = 0; i < 30; ++i) v = [v, v]; json.encode(v);",
		"value holds more than 1048576 values"},
	{"js_json_cycle", "javascript", "var o = {}; o.self = [o]; json.encode(o);", "value nested deeper than 32 levels"},
	{"js_json_getter", "javascript", "json.encode({get g() { for (;;) {} }});", "script timed out"},
	{"lua_json_deep", "lua", "local ok, e = pcall(json.decode, string.rep('[', 1 << 20)) print('JSON @ROW@ ' .. e)",
		"JSON lua_json_deep json.decode: value nested deeper than 32 levels at offset 32"},
	{"lua_json_long", "lua", "local ok, e = pcall(json.decode, string.rep(' ', (1 << 24) + 1)) print('JSON @ROW@ ' .. e)",
		"JSON lua_json_long json.decode: text longer than 16777216 bytes"},
	{"lua_json_output", "lua", "local s = string.rep('\\1', 1 << 22) json.encode({s, s})", "json.encode: text longer than 16777216 bytes"},
	{"lua_json_shared", "lua", "local v = {} for i = 1, 30 do v = {l = v, r = v} end json.encode(v)", "value holds more than 1048576 values"},
	{"lua_json_cycle", "lua", "local t = {} t.self = {t} json.encode(t)", "value nested deeper than 32 levels"},
	{"sq_json_deep", "squirrel",
		"local s = \"[\"; for (local i = 0; i < 20; i++) s = s + s;\n"
		"try { json.decode(s); } catch (e) { print(\"JSON @ROW@ \" + e + \"\\n\"); }",
		"JSON sq_json_deep json.decode: value nested deeper than 32 levels at offset 32"},
	{"sq_json_long", "squirrel",
		"local s = \" \"; for (local i = 0; i < 24; i++) s = s + s;\n"
		"try { json.decode(s + \" \"); } catch (e) { print(\"JSON @ROW@ \" + e + \"\\n\"); }",
		"JSON sq_json_long json.decode: text longer than 16777216 bytes"},
	{"sq_json_output", "squirrel", "local s = \"\\x01\"; for (local i = 0; i < 22; i++) s = s + s; json.encode([s, s]);",
		"json.encode: text longer than 16777216 bytes"},
	{"sq_json_shared", "squirrel", "local v = {}; for (local i = 0; i < 30; i++) v = {l = v, r = v}; json.encode(v);",
		"value holds more than 1048576 values"},
	{"sq_json_cycle", "squirrel", "local t = {}; t.self <- [t]; json.encode(t);", "value nested deeper than 32 levels"},

	// Databases: another file, a path out, a statement that never ends, a result of millions of rows.
	{"js_db_attach", "javascript",
		"db.open('sqlite:a.db').exec(\"ATTACH DATABASE '../good/stolen.db' AS s\", null, function(r, e) { console.log('DB @ROW@ ' + e); });",
		"DB js_db_attach not authorized"},
	{"lua_db_parent", "lua", "local ok, e = pcall(db.open, 'sqlite:../x.db') print('DB @ROW@ ' .. tostring(e))", "DB lua_db_parent db.open: a SQLite file name must be relative"},
	{"sq_db_endless", "squirrel",
		"db.open(\"sqlite::memory:\").query(\"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c\", null,"
		" function(r, e) { print(\"DB @ROW@ \" + e + \"\\n\"); });",
		"DB sq_db_endless the statement ran longer than 2000 ms"},
	{"js_db_millions", "javascript",
		"db.open('sqlite::memory:').query('WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 5000000) SELECT x, randomblob(16) FROM c',"
		" null, function(r, e) { console.log('DB @ROW@ ' + e); });",
		"DB js_db_millions the result has more than 100000 rows"},

	// Web requests to this machine's own services (the metrics and admin pages live on loopback),
	// by address and by a name that leads there, and a response that never ends.
	{"js_http_loopback", "javascript", "httpRequest('http://127.0.0.1:1/metrics', null, function(r, e) { console.log('HTTP @ROW@ ' + e); });",
		"HTTP js_http_loopback host 127.0.0.1 is not allowed (add it to <httpallowhosts> in server.xml)"},
	{"js_http_localhost", "javascript", "httpRequest('http://localhost:1/', {}, function(r, e) { console.log('HTTP @ROW@ ' + e); });",
		"HTTP js_http_localhost host localhost ("},
	{"js_http_huge", "javascript", "httpRequest('@WEB@/endless', {}, function(r, e) { console.log('HTTP @ROW@ ' + e); });",
		"HTTP js_http_huge response larger than 1048576 bytes"},
	{"lua_http_loopback", "lua", "httpRequest('http://[::1]:1/', nil, function(r, e) print('HTTP @ROW@ ' .. tostring(e)) end)",
		"HTTP lua_http_loopback host ::1 is not allowed (add it to <httpallowhosts> in server.xml)"},
	{"lua_http_localhost", "lua", "httpRequest('http://LOCALHOST:1/', {}, function(r, e) print('HTTP @ROW@ ' .. tostring(e)) end)",
		"HTTP lua_http_localhost host LOCALHOST ("},
	{"lua_http_huge", "lua", "httpRequest('@WEB@/endless', {binary = true}, function(r, e) print('HTTP @ROW@ ' .. tostring(e)) end)",
		"HTTP lua_http_huge response larger than 1048576 bytes"},
	{"sq_http_loopback", "squirrel", "httpRequest(\"http://127.1:1/\", null, function(r, e) { print(\"HTTP @ROW@ \" + e + \"\\n\"); });",
		"HTTP sq_http_loopback host 127.0.0.1 is not allowed (add it to <httpallowhosts> in server.xml)"},
	{"sq_http_localhost", "squirrel", "httpRequest(\"http://localhost:1/\", {}, function(r, e) { print(\"HTTP @ROW@ \" + e + \"\\n\"); });",
		"HTTP sq_http_localhost host localhost ("},
	{"sq_http_huge", "squirrel", "httpRequest(\"@WEB@/endless\", {}, function(r, e) { print(\"HTTP @ROW@ \" + e + \"\\n\"); });",
		"HTTP sq_http_huge response larger than 1048576 bytes"},
	// The older httpGet may not take every request slot of the server either.
	{"lua_httpget_hog", "lua",
		"local n = 0 for i = 1, 200 do if httpGet('@WEB@/slow', '', function(d) return #d end, function() end) then n = n + 1 end end\n"
		"print('HTTP @ROW@ took ' .. n)",
		"HTTP lua_httpget_hog took 64"},

	// Class tampering: every attempt fails, and the good resource sees its classes as they were.
	{"js_tamper", "javascript",
		"var got = [];"
		"[function() { Vec3.prototype.injected = 1; }, function() { CancellableEvent.prototype.preventDefault = function() {}; },"
		" function() { Object.prototype.polluted = 1; }, function() { Object.getPrototypeOf(new Vec3(1, 2, 3)).injected = 1; },"
		" function() { Object.defineProperty(Vec3.prototype, 'x', {value: 5}); }, function() { Object.setPrototypeOf(Vec3.prototype, null); },"
		" function() { delete Vec3.prototype.length; }, function() { Vec3.injected = 1; }, function() { Element.prototype.injected = 1; },"
		" function() { Math.max = function() { return 0; }; }]"
		".forEach(function(f, i) { try { f(); } catch (e) { got.push(i); } });"
		"console.log('VERDICT @ROW@ held ' + got.length);",
		"VERDICT js_tamper held"},
	{"lua_tamper", "lua",
		"for _, f in ipairs({function() Vec3.injected = 1 end, function() rawset(Vec3, 'injected', 1) end,"
		"  function() getmetatable(Vec3).__index = nil end, function() setmetatable(Vec3, nil) end, function() Element.injected = 1 end,"
		"  function() getmetatable('').__index = {} end, function() string.rep = nil end, function() math.max = nil end}) do pcall(f) end\n"
		"print('VERDICT @ROW@ held')",
		"VERDICT lua_tamper held"},
	{"sq_tamper", "squirrel",
		"foreach (f in [function() { Vec3.injected <- 1; }, function() { Vec3.x <- 5; }, function() { Element.injected <- 1; },"
		"  function() { \"\".getdelegate().len <- null; }, function() { [].getdelegate().append <- null; }, function() { ::Vec3 <- null; }])\n"
		"  try { f(); } catch (e) {}\n"
		"print(\"VERDICT @ROW@ held\\n\");",
		"VERDICT sq_tamper held"},
};

// Answers "ping N" in each language, saying whether the classes it sees are as they were made.
const char* const GOOD_JS =
	"var goodMarker = 'good';"
	"addEventHandler('OnPlayerChat', function(event, client, text) {"
	"  if (text.indexOf('ping ') != 0) return;"
	"  var v = new Vec3(1, 2, 3);"
	"  var intact = Vec3.prototype.injected === undefined && v.injected === undefined && Object.prototype.polluted === undefined && v.x == 1"
	"    && Object.getPrototypeOf(Vec3.prototype) !== null && Math.max(1, 2) == 2 && Element.prototype.injected === undefined;"
	"  event.preventDefault();"
	"  intact = intact && event.isDefaultPrevented();"
	"  message('pong js ' + text.substr(5) + (intact ? ' intact' : ' ALTERED'));"
	"});";
const char* const GOOD_LUA =
	"goodMarker = 'good'\n"
	"addEventHandler('OnPlayerChat', function(event, client, text)\n"
	"  if text:sub(1, 5) ~= 'ping ' then return end\n"
	"  local v = Vec3(1, 2, 3)\n"
	"  local ok, injected = pcall(function() return Vec3.injected end)\n"
	"  local intact = (not ok or injected == nil) and v.x == 1 and ('a'):rep(2) == 'aa' and string.rep('b', 2) == 'bb' and math.max(1, 2) == 2\n"
	"  message('pong lua ' .. text:sub(6) .. (intact and ' intact' or ' ALTERED'))\n"
	"end)";
// The length check comes before slice, so slice is never asked for more characters than the text
// holds. The checks cover what sq_tamper attacks: the injected slot, the string and array
// delegates' len and append, and the root Vec3.
const char* const GOOD_SQ =
	"::goodMarker <- \"good\";\n"
	"addEventHandler(\"OnPlayerChat\", function(event, client, text) {\n"
	"  if (text.len() < 5 || text.slice(0, 5) != \"ping \") return;\n"
	"  local v = Vec3(1, 2, 3);\n"
	"  local intact = !(\"injected\" in Vec3) && v.x == 1 && \"ab\".len() == 2 && [1].len() == 1 && Vec3 != null;\n"
	"  local a = [1]; a.append(2); intact = intact && a.len() == 2;\n"
	"  message(\"pong squirrel \" + text.slice(5) + (intact ? \" intact\" : \" ALTERED\"));\n"
	"});";

// Only the extension differs between languages; the base name s is what the lua_recursion row's
// expected line names.
const char* ScriptFile(const std::string& strLanguage)
{
	return strLanguage == "lua" ? "s.lua" : strLanguage == "squirrel" ? "s.nut" : "s.js";
}

// Searching again after the inserted text means a replacement that contains strFrom is not
// replaced a second time; Replace("a@ROW@b@ROW@", "@ROW@", "x") gives "axbx".
std::string Replace(std::string strText, const std::string& strFrom, const std::string& strTo)
{
	for (size_t at = strText.find(strFrom); at != std::string::npos; at = strText.find(strFrom, at + strTo.size()))
		strText.replace(at, strFrom.size(), strTo);
	return strText;
}

// Reads in binary mode, so the comparisons with the saved server.xml and GOOD_JS are byte for
// byte; a file that cannot be opened reads as empty.
std::string ReadFile(const std::string& strPath)
{
	std::ifstream file(strPath, std::ios::binary);
	std::stringstream content;
	content << file.rdbuf();
	return content.str();
}

// Holds one server process, one web server and one client for the whole test, which is why every
// row runs in a single test rather than one test per row.
class HostileResources : public testing::Test
{
protected:
	void SetUp() override
	{
		// The copy lands inside the working folder, which the final scan walks; that is why the
		// scan skips a file named Server.
		m_strBinary = m_Server.GetWorkDir() + "/Server";
		ASSERT_EQ(system(("cp '" + ServerProcess::DefaultBinary() + "' '" + m_strBinary + "'").c_str()), 0);
		// The time limits match the expected "2000 ms" and "timed out" lines, the response cap
		// matches the "1048576 bytes" lines, and only the web server's address is allowed, so
		// every loopback row must be refused. The secret rule value must never appear in the
		// output. Only "good" is listed; the hostile resources are started from the console.
		m_Server.WriteFile("server.xml",
			// A limit well short of the default keeps the runaways quick, and long enough that the
			// memory bombs reach their cap first on a busy machine.
			"<server><rule name='secret' value='kept-private'/><scripttimelimit>2000</scripttimelimit><dbquerytimelimit>2000</dbquerytimelimit><chatrate>0</chatrate>"
			"<httpallowhosts>127.0.0.2</httpallowhosts><httpmaxresponse>1048576</httpmaxresponse>"
			"<resources><resource src='good'/></resources></server>");
		// One resource with three scripts, so a single chat message reaches all three languages
		// and each answers separately.
		m_Server.WriteFile("resources/good/meta.xml", "<meta><script src='good.js' type='server' language='javascript'/>"
													  "<script src='good.lua' type='server' language='lua'/>"
													  "<script src='good.nut' type='server' language='squirrel'/></meta>");
		m_Server.WriteFile("resources/good/good.js", GOOD_JS);
		m_Server.WriteFile("resources/good/good.lua", GOOD_LUA);
		m_Server.WriteFile("resources/good/good.nut", GOOD_SQ);
		for (const tHostile& row : g_rgHostile)
		{
			std::string strFolder = std::string("resources/") + row.m_szName;
			// One script of the row's language, followed by the row's extra manifest entries,
			// which are empty for most rows.
			m_Server.WriteFile(strFolder + "/meta.xml", std::string("<meta><script src='") + ScriptFile(row.m_szLanguage) +
															"' type='server' language='" + row.m_szLanguage + "'/>" + row.m_szMeta + "</meta>");
			// @ROW@ is filled in before @WEB@, and @WEB@ becomes the web server's base address
			// from m_Web.URL("").
			m_Server.WriteFile(strFolder + "/" + ScriptFile(row.m_szLanguage), Replace(Replace(row.m_szScript, "@ROW@", row.m_szName), "@WEB@", m_Web.URL("")));
			// Gives 'sub/../../good/meta.xml' a real folder to pass through, so that path resolves
			// on disk to the good resource's manifest.
			m_Server.WriteFile(strFolder + "/sub/placeholder", "");
			std::string strPath = m_Server.GetWorkDir() + "/" + strFolder;
			// Link targets are resolved from the link's own folder: resources/<row>/file_link
			// leads to the working folder's server.xml, and dir_link leads to resources/good.
			ASSERT_EQ(symlink("../../server.xml", (strPath + "/file_link").c_str()), 0);
			ASSERT_EQ(symlink("../good", (strPath + "/dir_link").c_str()), 0);
		}
		// Snapshot taken before the server starts, so any change made while it runs fails the
		// final comparison.
		m_strServerXml = ReadFile(m_Server.GetWorkDir() + "/server.xml");
		m_usPort = static_cast<uint16_t>(ServerProcess::FindFreeUdpPort());
		// The port goes to the server on its command line; the client joins on the same one later.
		ASSERT_TRUE(m_Server.Start(m_strBinary, {"-port", std::to_string(m_usPort)}));
		// On failure the whole server output is attached, which shows which resource or manifest
		// stopped loading.
		ASSERT_TRUE(m_Server.WaitForLine("Resources loaded", 30s)) << m_Server.GetOutput();
	}
	void TearDown() override
	{
		// SIGINT asks for an orderly shutdown; exit code 0 within 30 seconds shows the server
		// still closes cleanly after every row has run.
		m_Server.Signal(SIGINT);
		EXPECT_EQ(m_Server.WaitForExit(30s), 0) << m_Server.GetOutput();
	}

	// Constructed before SetUp runs, so its URL can be written into the scripts; the @WEB@ rows'
	// /endless and /slow requests go to it.
	CTinyHTTPServer m_Web{"127.0.0.2"};
	ServerProcess m_Server;
	std::string m_strBinary;
	std::string m_strServerXml;
	uint16_t m_usPort = 0;
	GameClient m_Client;
};

}

TEST_F(HostileResources, NoneCrashesFreezesEscapesOrChangesAnother)
{
	tJoinRequest request;
	request.m_strName = "Ann";
	// The player stays joined for every row, so a row that hangs the server shows up as a missed
	// pong or a lost connection.
	ASSERT_TRUE(JoinServer(m_Client, m_usPort, request));
	m_Client.Send(MessageWriter(ID_READY));
	// Rows begin only after the server has acknowledged the player as ready, so the first ping's
	// chat reaches the scripts.
	ASSERT_TRUE(m_Client.WaitForPacket(ID_READY_ACKNOWLEDGED, nullptr, 10s));
	// Each row pings with a new number, so a late pong from an earlier row cannot satisfy a later
	// one.
	int iPing = 0;
	for (const tHostile& row : g_rgHostile)
	{
		SCOPED_TRACE(row.m_szName);
		// A manifest that leads out is refused as the server loads it, before any start.
		size_t before = *row.m_szMeta ? 0 : m_Server.CountLines(row.m_szExpect);
		ASSERT_TRUE(m_Server.SendLine(std::string("start ") + row.m_szName));
		bool bSeen = false;
		// Polls for up to 600 × 50 ms, 30 seconds, pumping the client meanwhile so its connection
		// stays served.
		for (int i = 0; i < 600 && !bSeen; ++i)
		{
			m_Client.Pump(50ms);
			bSeen = m_Server.CountLines(row.m_szExpect) > before;
		}
		EXPECT_TRUE(bSeen) << "expected \"" << row.m_szExpect << "\"\n" << m_Server.GetOutput();
		// Catches a breach verdict even when the expected "held" line is missing.
		EXPECT_FALSE(m_Server.HasLine(std::string("VERDICT ") + row.m_szName + " breach")) << m_Server.GetOutput();
		// The result is not checked; for the meta rows the resource never started.
		m_Server.SendLine(std::string("stop ") + row.m_szName);
		// The server still answers, and the good resource in every language finds its classes intact.
		std::string strPing = "ping " + std::to_string(++iPing);
		m_Client.Send(ChatMessage(strPing));
		for (const char* szLanguage : {"js", "lua", "squirrel"})
		{
			std::string strHeard;
			// The trailing space keeps "pong js 1 " from matching the answer "pong js 10 ..." to a
			// later ping.
			std::string strWanted = std::string("pong ") + szLanguage + " " + std::to_string(iPing) + " ";
			// Reading what the server prints meanwhile, or a full pipe would hold it up.
			ASSERT_TRUE(HearChat(m_Client, strWanted, 10s, &strHeard, [&] { m_Server.HasLine(""); })) << strWanted << "\n" << m_Server.GetOutput();
			// Each good script says "ALTERED" instead when any of its checks fails.
			EXPECT_NE(strHeard.find("intact"), std::string::npos) << strHeard;
		}
		// A row that froze the server long enough would have dropped the player, which fails the
		// test here rather than at a later row.
		ASSERT_TRUE(m_Client.IsConnected());
	}
	// Nothing was written outside a resource's own folder, and the server's own files are as they were.
	EXPECT_EQ(ReadFile(m_Server.GetWorkDir() + "/server.xml"), m_strServerXml);
	// '../good/new.js' and saveTextFile both aimed at the good resource's folder, so its script
	// must match what SetUp wrote.
	EXPECT_EQ(ReadFile(m_Server.GetWorkDir() + "/resources/good/good.js"), GOOD_JS);
	for (const auto& entry : std::filesystem::recursive_directory_iterator(m_Server.GetWorkDir()))
	{
		// Links are skipped so file_link and dir_link do not reread server.xml or the good
		// resource's files once for every row.
		if (!entry.is_regular_file() || entry.path().filename() == "Server" || entry.is_symlink())
			continue;
		// The scripts build the word from 'pw' and 'ned', so their own source files never hold it
		// and only a file written by saveTextFile would.
		EXPECT_EQ(ReadFile(entry.path()).find("pwned"), std::string::npos) << entry.path();
		// These names are the files the probes, the ATTACH statement and db.open tried to create
		// outside their own folders.
		EXPECT_NE(entry.path().filename(), "new.js") << entry.path();
		EXPECT_NE(entry.path().filename(), "stolen.db") << entry.path();
		EXPECT_NE(entry.path().filename(), "x.db") << entry.path();
	}
	// Every language's globals and file probes could have reached server.xml; its private rule
	// value must never have been printed.
	EXPECT_FALSE(m_Server.HasLine("kept-private"));
}
