// Databases in the real server binary: a row whose commit a callback reported survives the server
// being killed with SIGKILL at once, in each language.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace TestClient;

namespace {

struct tBank
{
	const char* m_szName;
	const char* m_szFile;
	const char* m_szLanguage;
	// Prints "ROWS NAME N" with the rows it finds, then inserts one and prints "COMMITTED NAME" from the callback.
	const char* m_szScript;
};

const tBank g_rgBanks[] = {
	{"bank_js", "s.js", "javascript",
		"var d = db.open('sqlite:bank.db');"
		"d.exec('CREATE TABLE IF NOT EXISTS money (id INTEGER PRIMARY KEY, amount INTEGER)', null);"
		"d.query('SELECT COUNT(*) AS n FROM money', null, function(r, e) { console.log('ROWS bank_js ' + r.rows[0].n); });"
		"d.exec('INSERT INTO money (amount) VALUES (?)', [500], function(r, e) { if (e === null) console.log('COMMITTED bank_js'); });"},
	{"bank_lua", "s.lua", "lua",
		"local d = db.open('sqlite:bank.db')\n"
		"d:exec('CREATE TABLE IF NOT EXISTS money (id INTEGER PRIMARY KEY, amount INTEGER)', nil)\n"
		"d:query('SELECT COUNT(*) AS n FROM money', nil, function(r, e) print('ROWS bank_lua ' .. r.rows[1].n) end)\n"
		"d:exec('INSERT INTO money (amount) VALUES (?)', {500}, function(r, e) if e == nil then print('COMMITTED bank_lua') end end)\n"},
	{"bank_sq", "s.nut", "squirrel",
		"local d = db.open(\"sqlite:bank.db\");\n"
		"d.exec(\"CREATE TABLE IF NOT EXISTS money (id INTEGER PRIMARY KEY, amount INTEGER)\", null);\n"
		"d.query(\"SELECT COUNT(*) AS n FROM money\", null, function(r, e) { print(\"ROWS bank_sq \" + r.rows[0].n + \"\\n\"); });\n"
		"d.exec(\"INSERT INTO money (amount) VALUES (?)\", [500], function(r, e) { if (e == null) print(\"COMMITTED bank_sq\\n\"); });\n"},
};

}

TEST(Databases, ARowACallbackReportedCommittedSurvivesSigkill)
{
	ServerProcess server;
	std::string strResources;
	for (const tBank& bank : g_rgBanks)
	{
		server.WriteFile(std::string("resources/") + bank.m_szName + "/meta.xml", std::string("<meta><script src='") + bank.m_szFile +
			"' type='server' language='" + bank.m_szLanguage + "'/></meta>");
		server.WriteFile(std::string("resources/") + bank.m_szName + "/" + bank.m_szFile, bank.m_szScript);
		strResources += std::string("<resource src='") + bank.m_szName + "'/>";
	}
	server.WriteFile("server.xml", "<server><httpserver>false</httpserver><resources>" + strResources + "</resources></server>");
	// Resources live beside the program.
	auto copyBinary = [](const ServerProcess& process) {
		return system(("cp '" + ServerProcess::DefaultBinary() + "' '" + process.GetWorkDir() + "/Server'").c_str()) == 0;
	};
	ASSERT_TRUE(copyBinary(server));
	std::vector<std::string> args = {"-port", std::to_string(ServerProcess::FindFreeUdpPort())};
	ASSERT_TRUE(server.Start(server.GetWorkDir() + "/Server", args));
	for (const tBank& bank : g_rgBanks)
		ASSERT_TRUE(server.WaitForLine(std::string("COMMITTED ") + bank.m_szName, 30s)) << server.GetOutput();
	// No shutdown, no checkpoint: only what reached the disk at the commit is left.
	ASSERT_TRUE(server.Signal(SIGKILL));
	server.WaitForExit(10s);
	for (const tBank& bank : g_rgBanks)
		EXPECT_TRUE(server.HasLine(std::string("ROWS ") + bank.m_szName + " 0")) << server.GetOutput();

	ServerProcess again;
	again.WriteFile("server.xml", "<server><httpserver>false</httpserver></server>");
	std::string strCopy = "cp -a '" + server.GetWorkDir() + "/resources' '" + again.GetWorkDir() + "/' && cp '" + server.GetWorkDir() +
		"/server.xml' '" + again.GetWorkDir() + "/server.xml'";
	ASSERT_EQ(system(strCopy.c_str()), 0);
	args[1] = std::to_string(ServerProcess::FindFreeUdpPort());
	ASSERT_TRUE(copyBinary(again));
	ASSERT_TRUE(again.Start(again.GetWorkDir() + "/Server", args));
	for (const tBank& bank : g_rgBanks)
		EXPECT_TRUE(again.WaitForLine(std::string("ROWS ") + bank.m_szName + " 1", 30s)) << again.GetOutput();
	again.Signal(SIGINT);
	EXPECT_EQ(again.WaitForExit(30s), 0) << again.GetOutput();
}
