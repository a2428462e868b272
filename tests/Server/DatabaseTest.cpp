// Databases for scripts in a real server in this process: one scenario written in each language,
// run against SQLite and against a private MariaDB server; then the limits and the confinement.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EngineOf.h"
#include "InProcessServerTest.h"
#include "ScratchFiles.h"
#include "JSScripting/JSScripting.h"
#include "Scripting/DatabaseMgr.h"
#include "Scripting/Resource.h"
#include "Server/GTAServer.h"
#include "Server/ServerResourceMgr.h"
#include "../../src/JSScripting/JSEngine.h"
#include "../Scripting/MariaDBTestServer.h"

using namespace Astrel3D;
using namespace std::chrono_literals;

namespace {

// @URI@ and @CREATE@ are filled in per database. Every line goes through report(); the lines
// reported at once (closed, full) come before the callbacks', which come in the order of the calls.
const char* const JS_SCENARIO = R"SCRIPT(
var d = db.open("@URI@");
var evil = "'); DROP TABLE t;--";
var blob = new Uint8Array([0, 255, 1]).buffer;
function show(v) {
  if (v === null || v === undefined) return 'null';
  if (v instanceof ArrayBuffer) return 'bytes[' + Array.prototype.join.call(new Uint8Array(v), ',') + ']';
  if (typeof v == 'number') return (Number.isInteger(v) ? 'int ' : 'float ') + v;
  if (typeof v == 'string') return 'text ' + v;
  return typeof v + ' ' + v;
}
function changed(what) { return function(r, e) { report(what + ' ' + (e !== null ? e : 'affected ' + r.affectedRows + ' id ' + r.lastInsertId)); }; }
d.exec('@CREATE@', null, function(r, e) { report('create ' + (e === null ? 'ok' : e)); });
var insert = 'INSERT INTO t (name, score, data, flag, big) VALUES (?, ?, ?, ?, ?)';
d.exec(insert, [evil, 1.5, blob, true, 1099511627776], changed('insert'));
d.exec(insert, ['plain \u00e9', 2.25, null, false, -7], changed('insert'));
d.query('SELECT id, name, score, data, flag, big FROM t ORDER BY id', [], function(r, e) {
  r.rows.forEach(function(row) { report('row ' + ['id', 'name', 'score', 'data', 'flag', 'big'].map(function(c) { return show(row[c]); }).join(' | ')); });
});
d.exec('UPDATE t SET flag = ? WHERE flag = ?', [5, 0], function(r, e) { report('update affected ' + r.affectedRows); });
d.transaction(function(tx) { tx.exec('INSERT INTO t (name) VALUES (?)', ['tx1']); tx.query('INSERT INTO t (name) VALUES (?)', ['tx2']); },
  function(r, e) { report('commit ' + (e !== null ? e : r.results.length)); });
d.transaction(function(tx) { tx.exec('INSERT INTO t (name) VALUES (?)', ['tx3']); tx.exec('INSERT INTO nosuch (x) VALUES (1)'); },
  function(r, e) { report('rollback ' + (r === null) + ' ' + (e.indexOf('statement 2:') == 0)); });
d.query('SELECT COUNT(*) AS n FROM t', null, function(r, e) { report('count ' + show(r.rows[0].n)); });
d.query('SELEC nothing', null, function(r, e) { report('bad ' + (r === null) + ' ' + typeof e); });
d.query('SELECT name FROM t WHERE name = ?', [evil], function(r, e) { report('evil ' + r.rows.length); });
var c = db.open('sqlite::memory:');
c.close();
try { c.query('SELECT 1', null, function() {}); report('closed ran'); } catch (e) { report('closed threw'); }
d.query('SELECT 1 AS one', null, function(r, e) { report('done ' + show(r.rows[0].one)); });
var full = false;
for (var i = 0; i < 100 && !full; ++i) { try { d.query('SELECT 1', null, function() {}); } catch (e) { full = true; } }
report('full ' + full);
)SCRIPT";

const char* const LUA_SCENARIO = R"SCRIPT(
local d = db.open("@URI@")
local evil = "'); DROP TABLE t;--"
local function show(v)
  if v == nil then return 'null' end
  if type(v) == 'number' then return (tostring(v):find('[.eEn]') and 'float ' or 'int ') .. tostring(v) end
  if type(v) == 'string' then
    if v:find('%z') or v:find('\255') then
      local b = {} for i = 1, #v do b[#b + 1] = tostring(v:byte(i)) end
      return 'bytes[' .. table.concat(b, ',') .. ']'
    end
    return 'text ' .. v
  end
  return type(v) .. ' ' .. tostring(v)
end
local function changed(what) return function(r, e) report(what .. ' ' .. (e ~= nil and e or ('affected ' .. r.affectedRows .. ' id ' .. r.lastInsertId))) end end
d:exec('@CREATE@', nil, function(r, e) report('create ' .. (e == nil and 'ok' or e)) end)
local insert = 'INSERT INTO t (name, score, data, flag, big) VALUES (?, ?, ?, ?, ?)'
d:exec(insert, {evil, 1.5, '\0\255\1', true, 1099511627776}, changed('insert'))
d:exec(insert, {'plain \u{e9}', 2.25, nil, false, -7}, changed('insert'))
d:query('SELECT id, name, score, data, flag, big FROM t ORDER BY id', {}, function(r, e)
  for _, row in ipairs(r.rows) do
    local shown = {}
    for _, c in ipairs({'id', 'name', 'score', 'data', 'flag', 'big'}) do shown[#shown + 1] = show(row[c]) end
    report('row ' .. table.concat(shown, ' | '))
  end
end)
d:exec('UPDATE t SET flag = ? WHERE flag = ?', {5, 0}, function(r, e) report('update affected ' .. r.affectedRows) end)
d:transaction(function(tx) tx:exec('INSERT INTO t (name) VALUES (?)', {'tx1'}) tx:query('INSERT INTO t (name) VALUES (?)', {'tx2'}) end,
  function(r, e) report('commit ' .. (e ~= nil and e or #r.results)) end)
d:transaction(function(tx) tx:exec('INSERT INTO t (name) VALUES (?)', {'tx3'}) tx:exec('INSERT INTO nosuch (x) VALUES (1)') end,
  function(r, e) report('rollback ' .. tostring(r == nil) .. ' ' .. tostring(e:find('statement 2:', 1, true) == 1)) end)
d:query('SELECT COUNT(*) AS n FROM t', nil, function(r, e) report('count ' .. show(r.rows[1].n)) end)
d:query('SELEC nothing', nil, function(r, e) report('bad ' .. tostring(r == nil) .. ' ' .. type(e)) end)
d:query('SELECT name FROM t WHERE name = ?', {evil}, function(r, e) report('evil ' .. #r.rows) end)
local c = db.open('sqlite::memory:')
c:close()
if pcall(function() c:query('SELECT 1', nil, function() end) end) then report('closed ran') else report('closed threw') end
d:query('SELECT 1 AS one', nil, function(r, e) report('done ' .. show(r.rows[1].one)) end)
local full = false
for i = 1, 100 do
  if not pcall(function() d:query('SELECT 1', nil, function() end) end) then full = true break end
end
report('full ' .. tostring(full))
)SCRIPT";

const char* const SQ_SCENARIO = R"SCRIPT(
local d = db.open("@URI@");
local evil = "'); DROP TABLE t;--";
local data = blob(3); data[0] = 0; data[1] = 255; data[2] = 1;
function show(v) {
  if (v == null) return "null";
  local t = typeof v;
  if (t == "integer") return "int " + v;
  if (t == "float") return "float " + v;
  if (t == "string") return "text " + v;
  if (t == "blob" || t == "instance") {
    local s = "bytes[";
    for (local i = 0; i < v.len(); i++) s += (i ? "," : "") + v[i];
    return s + "]";
  }
  return t + " " + v;
}
function changed(what) { return function(r, e) { report(what + " " + (e != null ? e : "affected " + r.affectedRows + " id " + r.lastInsertId)); }; }
d.exec("@CREATE@", null, function(r, e) { report("create " + (e == null ? "ok" : e)); });
local insert = "INSERT INTO t (name, score, data, flag, big) VALUES (?, ?, ?, ?, ?)";
d.exec(insert, [evil, 1.5, data, true, 1099511627776], changed("insert"));
d.exec(insert, ["plain \xc3\xa9", 2.25, null, false, -7], changed("insert"));
d.query("SELECT id, name, score, data, flag, big FROM t ORDER BY id", [], function(r, e) {
  foreach (row in r.rows) {
    local s = "row";
    foreach (i, c in ["id", "name", "score", "data", "flag", "big"]) s += (i ? " | " : " ") + show(row[c]);
    report(s);
  }
});
d.exec("UPDATE t SET flag = ? WHERE flag = ?", [5, 0], function(r, e) { report("update affected " + r.affectedRows); });
d.transaction(function(tx) { tx.exec("INSERT INTO t (name) VALUES (?)", ["tx1"]); tx.query("INSERT INTO t (name) VALUES (?)", ["tx2"]); },
  function(r, e) { report("commit " + (e != null ? e : r.results.len())); });
d.transaction(function(tx) { tx.exec("INSERT INTO t (name) VALUES (?)", ["tx3"]); tx.exec("INSERT INTO nosuch (x) VALUES (1)"); },
  function(r, e) { report("rollback " + (r == null) + " " + (e.find("statement 2:") == 0)); });
d.query("SELECT COUNT(*) AS n FROM t", null, function(r, e) { report("count " + show(r.rows[0].n)); });
d.query("SELEC nothing", null, function(r, e) { report("bad " + (r == null) + " " + typeof e); });
d.query("SELECT name FROM t WHERE name = ?", [evil], function(r, e) { report("evil " + r.rows.len()); });
local c = db.open("sqlite::memory:");
c.close();
try { c.query("SELECT 1", null, function(r, e) {}); report("closed ran"); } catch (e) { report("closed threw"); }
d.query("SELECT 1 AS one", null, function(r, e) { report("done " + show(r.rows[0].one)); });
local full = false;
for (local i = 0; i < 100 && !full; i++) { try { d.query("SELECT 1", null, function(r, e) {}); } catch (e) { full = true; } }
report("full " + full);
)SCRIPT";

const std::vector<std::string> EXPECTED = {
	"closed threw",
	"full true",
	"create ok",
	"insert affected 1 id 1",
	"insert affected 1 id 2",
	"row int 1 | text '); DROP TABLE t;-- | float 1.5 | bytes[0,255,1] | int 1 | int 1099511627776",
	"row int 2 | text plain \xc3\xa9 | float 2.25 | null | int 0 | int -7",
	"update affected 1",
	"commit 2",
	"rollback true true",
	"count int 4",
	"bad true string",
	"evil 1",
	"done int 1",
};

const char* const SQLITE_CREATE = "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL, data BLOB, flag INTEGER, big INTEGER)";
const char* const MARIADB_CREATE =
	"CREATE TABLE t (id BIGINT PRIMARY KEY AUTO_INCREMENT, name TEXT, score DOUBLE, data BLOB, flag BIGINT, big BIGINT)";


std::string Replace(std::string strText, const std::string& strFrom, const std::string& strTo)
{
	for (size_t at = strText.find(strFrom); at != std::string::npos; at = strText.find(strFrom, at + strTo.size()))
		strText.replace(at, strFrom.size(), strTo);
	return strText;
}

class DatabaseServer : public InProcessServerTest<>
{
protected:
	void SetUp() override
	{
		m_strRoot = MakeScratchFolder("/tmp/astrel-db-XXXXXX");
		ASSERT_FALSE(m_strRoot.empty());
	}
	void TearDown() override
	{
		m_pServer.reset();
		m_pEnv.reset();
		EXPECT_EQ(system(("rm -rf '" + m_strRoot + "'").c_str()), 0);
	}
	// A resource with one script in the language ("javascript", "lua" or "squirrel").
	void WriteResource(const std::string& strName, const std::string& strLanguage, const std::string& strScript)
	{
		const char* szFile = strLanguage == "lua" ? "s.lua" : strLanguage == "squirrel" ? "s.nut" : "s.js";
		WriteHostFile(m_strRoot + "/resources/" + strName + "/meta.xml",
			"<meta><script src='" + std::string(szFile) + "' type='server' language='" + strLanguage + "'/></meta>");
		WriteHostFile(m_strRoot + "/resources/" + strName + "/" + szFile, strScript);
	}
	void Start(const std::string& strSettings, const std::string& strResources)
	{
		MakeServer(m_strRoot.c_str());
		m_pServer->GetScripting()->GetGlobal()->RegisterFunction("report", "s", [](CNativeState* pState, int32_t, void* pUser) {
			const char* szLine = pState->CheckString(0);
			if (!szLine)
				return false;
			static_cast<std::vector<std::string>*>(pUser)->push_back(szLine);
			return true;
		}, &m_Reported);
		ASSERT_TRUE(StartServer("<httpserver>false</httpserver><dbqueuesize>64</dbqueuesize>" + strSettings + "<resources>" + strResources +
			"</resources>"));
	}
	bool PumpUntilReported(size_t count, std::chrono::milliseconds timeout = 20s)
	{
		return PumpUntil([&] { return m_Reported.size() >= count; }, timeout);
	}
	std::string Console(const std::string& strLine)
	{
		testing::internal::CaptureStdout();
		m_pServer->RunConsoleLine(strLine);
		return testing::internal::GetCapturedStdout();
	}
	CDatabaseMgr* Databases() { return m_pServer->GetDatabaseMgr(); }

	std::string m_strRoot;
	std::vector<std::string> m_Reported;
};

struct tScenario
{
	const char* m_szLanguage;
	const char* m_szScript;
	bool m_bMariaDB;
};

class DatabaseScenario : public DatabaseServer, public testing::WithParamInterface<tScenario>
{
protected:
	static void SetUpTestSuite() { s_pMariaDB.reset(); }
	static void TearDownTestSuite() { s_pMariaDB.reset(); }
	static std::unique_ptr<CMariaDBTestServer> s_pMariaDB;
};
std::unique_ptr<CMariaDBTestServer> DatabaseScenario::s_pMariaDB;

}

TEST_P(DatabaseScenario, TheSameCallsGiveTheSameLinesInEveryLanguageAndDatabase)
{
	std::string strURI = "sqlite:data/game.db";
	std::string strCreate = SQLITE_CREATE;
	std::string strSettings;
	if (GetParam().m_bMariaDB)
	{
		if (!s_pMariaDB)
		{
			s_pMariaDB.reset(new CMariaDBTestServer());
			std::string strError = s_pMariaDB->Start();
			ASSERT_EQ(strError, "");
		}
		ASSERT_TRUE(s_pMariaDB->Run({"DROP TABLE IF EXISTS game.t"}));
		strURI = s_pMariaDB->URI();
		strCreate = MARIADB_CREATE;
		strSettings = "<dballowedhosts>db.example:3306, 127.0.0.1:" + std::to_string(s_pMariaDB->GetPort()) + "</dballowedhosts>";
	}
	WriteResource("scenario", GetParam().m_szLanguage, Replace(Replace(GetParam().m_szScript, "@URI@", strURI), "@CREATE@", strCreate));
	testing::internal::CaptureStdout();
	Start(strSettings, "<resource src='scenario'/>");
	bool bAll = PumpUntilReported(EXPECTED.size());
	// The remaining queries of the full queue finish too, with no line of their own.
	EXPECT_TRUE(PumpUntil([&] { return Databases()->GetPendingCount() == 0; }));
	std::string strOutput = testing::internal::GetCapturedStdout();
	EXPECT_TRUE(bAll) << strOutput;
	EXPECT_EQ(m_Reported, EXPECTED) << strOutput;
	// The password never reaches the console.
	EXPECT_EQ(strOutput.find("secret"), std::string::npos) << strOutput;
	if (!GetParam().m_bMariaDB)
	{
		struct stat st;
		EXPECT_EQ(stat((m_strRoot + "/resources/scenario/data/game.db").c_str(), &st), 0);
	}
	// Its stop closes what it opened.
	Console("stop scenario");
	EXPECT_EQ(Databases()->GetOpenCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Languages, DatabaseScenario,
	testing::Values(tScenario{"javascript", JS_SCENARIO, false}, tScenario{"lua", LUA_SCENARIO, false},
		tScenario{"squirrel", SQ_SCENARIO, false}, tScenario{"javascript", JS_SCENARIO, true}, tScenario{"lua", LUA_SCENARIO, true},
		tScenario{"squirrel", SQ_SCENARIO, true}),
	[](const testing::TestParamInfo<tScenario>& info) {
		return std::string(info.param.m_szLanguage) + (info.param.m_bMariaDB ? "_MariaDB" : "_SQLite");
	});

namespace {

struct tLimitCase
{
	const char* m_szName;
	// Reports "NAME: TEXT" once, at once or from a callback.
	const char* m_szScript;
	// What the reported text must hold.
	const char* m_szExpect;
};

// Each case's error: thrown at once (caught here) or given to the callback.
const char* const LIMITS_PRELUDE = R"SCRIPT(
function tryOpen(name, address) { try { db.open(address); report(name + ': opened'); } catch (e) { report(name + ': ' + e.message); } }
function run(name, sql, params) {
  var d = db.open('sqlite:limits.db');
  try { d.query(sql, params, function(r, e) { report(name + ': ' + (e !== null ? e : 'rows ' + r.rows.length)); d.close(); }); }
  catch (e) { report(name + ': ' + e.message); d.close(); }
}
)SCRIPT";

const tLimitCase g_rgLimitCases[] = {
	{"parent", "tryOpen('parent', 'sqlite:../other/x.db');", "must be relative"},
	{"absolute", "tryOpen('absolute', 'sqlite:/tmp/x.db');", "must be relative"},
	{"sqlite_uri", "tryOpen('sqlite_uri', 'sqlite:file:x.db?mode=rwc');", "must be relative"},
	{"link_out", "tryOpen('link_out', 'sqlite:outside.db');", "is not a file the resource may write"},
	{"folder_link", "tryOpen('folder_link', 'sqlite:out/x.db');", "is not a file the resource may write"},
	{"wal_link", "tryOpen('wal_link', 'sqlite:walled.db');", "walled.db-wal is not a plain file"},
	{"no_scheme", "tryOpen('no_scheme', 'postgres://a@b/c');", "starts with sqlite: or mysql://"},
	{"host_refused", "tryOpen('host_refused', 'mysql://root:hunter2@127.0.0.1:3306/x');", "is not among the hosts"},
	{"named", "tryOpen('named', 'main');", "opened"},
	{"named_other", "tryOpen('named_other', 'other');", "is not among those server.xml lets open"},
	{"named_missing", "tryOpen('named_missing', 'nosuch');", "has no database named"},
	{"attach", "run('attach', \"ATTACH DATABASE 'other.db' AS o\", null);", "authoriz"},
	{"vacuum_into", "run('vacuum_into', \"VACUUM INTO 'copy.db'\", null);", "authoriz"},
	{"extension", "run('extension', \"SELECT load_extension('libc.so.6')\", null);", "authoriz"},
	{"attach_bound", "run('attach_bound', 'ATTACH ? AS o', [':memory:']);", "authoriz"},
	{"attach_computed", "run('attach_computed', \"ATTACH (':mem' || 'ory:') AS o\", null);", "authoriz"},
	{"vacuum", "run('vacuum', 'VACUUM', null);", "rows 0"},
	{"temp_folder", "run('temp_folder', \"PRAGMA temp_store_directory = ''\", null);", "authoriz"},
	{"heap_limit", "run('heap_limit', 'PRAGMA main.soft_heap_limit = 0', null);", "authoriz"},
	{"endless", "run('endless', 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c', null);",
		"ran longer than 300 ms (dbquerytimelimit)"},
	{"millions", "run('millions', 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 3000000) SELECT x FROM c', null);",
		"more than 1000 rows (dbmaxrows)"},
	{"two_statements", "run('two_statements', 'SELECT 1; SELECT 2', null);", "one statement a call"},
	{"placeholders", "run('placeholders', 'SELECT ?, ?', [1]);", "2 placeholders and 1 parameters"},
	{"not_finite", "run('not_finite', 'SELECT ?', [NaN]);", "parameter 1 is not a finite number"},
	{"function_param", "run('function_param', 'SELECT ?', [function() {}]);", "parameter 1 is"},
	{"params_not_array", "run('params_not_array', 'SELECT ?', 5);", "Expected an array of parameters"},
	{"caps", "var kept = []; try { for (var i = 0; i < 40; ++i) kept.push(db.open('sqlite::memory:')); report('caps: opened'); }"
			 " catch (e) { report('caps: ' + e.message); } kept.forEach(function(k) { k.close(); });",
		"(dbmaxconnections)"},
	{"late_statement", "var late; db.open('sqlite::memory:').transaction(function(tx) { late = tx; }, null);"
					   " try { late.exec('SELECT 1'); report('late_statement: queued'); } catch (e) { report('late_statement: ' + e.message); }",
		"the transaction's function has returned"},
	{"failing_body", "try { db.open('sqlite::memory:').transaction(function(tx) { tx.exec('SELECT 1'); throw new Error('no'); }, null); }"
					 " catch (e) { report('failing_body: ' + e.message); }",
		"the function failed, so nothing was run"},
	{"queued_bytes", "var q = db.open('sqlite::memory:'), big = 'x'.repeat(16 << 20);"
					 " try { for (var i = 0; i < 8; ++i) q.exec('SELECT length(?)', [big]); report('queued_bytes: queued'); }"
					 " catch (e) { report('queued_bytes: ' + e.message); } q.close();",
		"calls hold more than 67108864 bytes"},
	{"transaction_bytes", "db.open('sqlite::memory:').transaction(function(tx) { try { for (var i = 0; i < 8; ++i)"
						  " tx.exec('SELECT length(?)', [big]); report('transaction_bytes: collected'); }"
						  " catch (e) { report('transaction_bytes: ' + e.message); } }, null);",
		"statements hold more than 67108864 bytes"},
	{"churn", "try { for (var i = 0; i < 100; ++i) db.open('sqlite::memory:').close(); report('churn: opened'); }"
			  " catch (e) { report('churn: ' + e.message); }",
		"closed databases whose workers have not ended yet"},
};

}

TEST_F(DatabaseServer, EachWayOutOrPastTheLimitsFailsWithItsReason)
{
	std::string strScript = LIMITS_PRELUDE;
	for (const tLimitCase& row : g_rgLimitCases)
		strScript += row.m_szScript + std::string("\n");
	WriteResource("limits", "javascript", strScript);
	WriteHostFile(m_strRoot + "/outside.db", "");
	std::string strFolder = m_strRoot + "/resources/limits/";
	ASSERT_EQ(symlink("../../outside.db", (strFolder + "outside.db").c_str()), 0);
	ASSERT_EQ(symlink("../..", (strFolder + "out").c_str()), 0);
	ASSERT_EQ(symlink("../../outside.db", (strFolder + "walled.db-wal").c_str()), 0);
	testing::internal::CaptureStdout();
	Start("<dbquerytimelimit>300</dbquerytimelimit><dbmaxrows>1000</dbmaxrows><dbmaxconnections>24</dbmaxconnections>"
		  "<database name='main' uri='sqlite::memory:' resources='x, LIMITS'/><database name='other' uri='mysql://root:hunter2@db.example/x' "
		  "resources='someone'/>",
		"<resource src='limits'/>");
	bool bAll = PumpUntilReported(std::size(g_rgLimitCases));
	std::string strOutput = testing::internal::GetCapturedStdout();
	ASSERT_TRUE(bAll) << strOutput;
	for (const tLimitCase& row : g_rgLimitCases)
	{
		SCOPED_TRACE(row.m_szName);
		std::string strPrefix = std::string(row.m_szName) + ": ";
		auto found = std::find_if(m_Reported.begin(), m_Reported.end(), [&](const std::string& strLine) { return strLine.rfind(strPrefix, 0) == 0; });
		ASSERT_NE(found, m_Reported.end());
		EXPECT_NE(found->find(row.m_szExpect), std::string::npos) << *found;
	}
	for (const std::string& strLine : m_Reported)
		EXPECT_EQ(strLine.find("hunter2"), std::string::npos) << strLine;
	EXPECT_EQ(strOutput.find("hunter2"), std::string::npos) << strOutput;
	// Nothing was made outside the resource, and the link's target is untouched.
	struct stat st;
	EXPECT_NE(stat((m_strRoot + "/other/x.db").c_str(), &st), 0);
	EXPECT_NE(stat((m_strRoot + "/resources/limits/copy.db").c_str(), &st), 0);
	EXPECT_EQ(stat((m_strRoot + "/outside.db").c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 0);
}

// Small values in many columns of many rows: within the row limit, and no text or blobs.
TEST_F(DatabaseServer, EachValueOfAResultCountsAgainstItsBytes)
{
	WriteResource("wide", "javascript",
		std::string(LIMITS_PRELUDE) + "run('wide', 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 1000) SELECT ' +"
									  " new Array(600).fill('x').join(', ') + ' FROM c', null);");
	Start("<dbquerytimelimit>60000</dbquerytimelimit><dbmaxrows>1000</dbmaxrows>", "<resource src='wide'/>");
	ASSERT_TRUE(PumpUntilReported(1, 60s));
	EXPECT_NE(m_Reported[0].find("wide: the result holds more than 67108864 bytes"), std::string::npos) << m_Reported[0];
}

namespace {

struct tStopCase
{
	const char* m_szName;
	bool m_bMariaDB;
	// A statement that would run for a minute or more.
	const char* m_szEndless;
};

class DatabaseStop : public DatabaseServer, public testing::WithParamInterface<tStopCase>
{
protected:
	static void TearDownTestSuite() { s_pMariaDB.reset(); }
	static std::unique_ptr<CMariaDBTestServer> s_pMariaDB;
};
std::unique_ptr<CMariaDBTestServer> DatabaseStop::s_pMariaDB;

const char* const SLEEPING = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = 'SELECT SLEEP(60)'";

}

TEST_P(DatabaseStop, AStoppedResourceGetsNoCallbackAndItsWorkerEnds)
{
	std::string strURI = "sqlite:slow.db";
	std::string strSettings = "<dbquerytimelimit>60000</dbquerytimelimit>";
	if (GetParam().m_bMariaDB)
	{
		if (!s_pMariaDB)
		{
			s_pMariaDB.reset(new CMariaDBTestServer());
			std::string strError = s_pMariaDB->Start();
			ASSERT_EQ(strError, "");
		}
		strURI = s_pMariaDB->URI();
		strSettings += "<dballowedhosts>127.0.0.1:" + std::to_string(s_pMariaDB->GetPort()) + "</dballowedhosts>";
	}
	WriteResource("slow", "javascript",
		"var d = db.open(\"" + strURI + "\");"
		"d.query('" + GetParam().m_szEndless + "', null, function(r, e) { report('slow ' + e); });"
		"d.exec('CREATE TABLE IF NOT EXISTS never (x INT)', null, function(r, e) { report('queued ' + e); });"
		"report('asked');");
	Start(strSettings, "<resource src='slow'/>");
	ASSERT_TRUE(PumpUntilReported(1));
	EXPECT_EQ(Databases()->GetPendingCount(), 2u);
	if (GetParam().m_bMariaDB)
		EXPECT_TRUE(PumpUntil([&] { return s_pMariaDB->QueryNumber(SLEEPING) == 1; }, 10s)) << "the statement runs";
	else
		PumpUntil([] { return false; }, 200ms);
	Console("stop slow");
	EXPECT_EQ(Databases()->GetOpenCount(), 0u);
	EXPECT_EQ(Databases()->GetPendingCount(), 0u);
	// The endless statement is interrupted at once, well before its minute is up.
	EXPECT_TRUE(PumpUntil([&] { return Databases()->GetClosingCount() == 0; }, 10s));
	PumpUntil([] { return false; }, 200ms);
	EXPECT_EQ(m_Reported, std::vector<std::string>{"asked"});
	// The server sees the connection go and ends the statement (SLEEP looks every 5 s), never
	// running the one queued behind it.
	if (GetParam().m_bMariaDB)
	{
		EXPECT_TRUE(PumpUntil([&] { return s_pMariaDB->QueryNumber(SLEEPING) == 0; }, 20s));
		EXPECT_EQ(s_pMariaDB->QueryNumber("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'game' AND TABLE_NAME = 'never'"), 0);
	}
}

INSTANTIATE_TEST_SUITE_P(Databases, DatabaseStop,
	testing::Values(tStopCase{"sqlite", false, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"},
		tStopCase{"mariadb", true, "SELECT SLEEP(60)"}),
	[](const testing::TestParamInfo<tStopCase>& info) { return std::string(info.param.m_szName); });
