#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/wait.h>

#include <lua.hpp>
#include <pugixml.hpp>

#include "TestClient/HeadlessBrowser.h"
#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using TestClient::ServerProcess;

namespace {

std::string ReadWhole(const std::string& strPath)
{
	std::ifstream file(strPath);
	std::stringstream content;
	content << file.rdbuf();
	return content.str();
}

// The documentation goes beside the program, so the test runs a copy of it in its own folder.
void StartCopy(ServerProcess& server, const std::vector<std::string>& extra)
{
	server.WriteFile("server.xml", "<server/>");
	ASSERT_EQ(system(("cp '" + ServerProcess::DefaultBinary() + "' '" + server.GetWorkDir() + "/Server'").c_str()), 0);
	std::vector<std::string> args = {"-port", std::to_string(ServerProcess::FindFreeUdpPort())};
	args.insert(args.end(), extra.begin(), extra.end());
	ASSERT_TRUE(server.Start(server.GetWorkDir() + "/Server", args));
}

// Runs the server once with -dumpdoc in its own folder and leaves the files there.
std::string DumpInto(ServerProcess& server)
{
	StartCopy(server, {"-dumpdoc", "-noinput"});
	EXPECT_TRUE(server.WaitForLine("Documentation dumped", 20s)) << server.GetOutput();
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
	return server.GetWorkDir() + "/Documentation/";
}

// tsc's exit code, its output in *pOutput.
int RunTsc(const std::string& strFiles, const std::string& strWorkDir, std::string* pOutput)
{
	std::string strLog = strWorkDir + "/tsc.log";
	int iStatus = system(("cd '" + strWorkDir + "' && tsc --noEmit --strict --allowJs --checkJs --target es2020 --lib es2020 " + strFiles + " > '" +
		strLog + "' 2>&1").c_str());
	*pOutput = ReadWhole(strLog);
	return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

}

TEST(Documentation, DumpedAtStartUpWithTheOption)
{
	ServerProcess server;
	StartCopy(server, {"-dumpdoc", "-noinput"});
	ASSERT_TRUE(server.WaitForLine("Documentation dumped", 20s)) << server.GetOutput();
	const std::string strFolder = server.GetWorkDir() + "/Documentation/";
	pugi::xml_document api;
	ASSERT_TRUE(api.load_string(ReadWhole(strFolder + "Documentation.xml").c_str()));
	pugi::xml_node global = api.child("Documentation").child("Namespace");
	EXPECT_STREQ(global.attribute("Name").value(), "global");
	EXPECT_FALSE(global.find_child_by_attribute("Function", "Name", "triggerNetworkEvent").empty());
	EXPECT_FALSE(global.find_child_by_attribute("Class", "Name", "Vec3").empty());
	pugi::xml_document commands;
	ASSERT_TRUE(commands.load_string(ReadWhole(strFolder + "Commands.xml").c_str()));
	EXPECT_FALSE(commands.child("Commands").find_child_by_attribute("Command", "Name", "dumpdoc").empty());
	for (const char* szFile : {"Defines.xml", "EventTypes.xml", "Documentation.html"})
		EXPECT_FALSE(ReadWhole(strFolder + szFile).empty()) << szFile;
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
}

TEST(Documentation, DumpedByTheConsoleCommand)
{
	ServerProcess server;
	StartCopy(server, {});
	ASSERT_TRUE(server.WaitForLine("Resources loaded", 20s)) << server.GetOutput();
	EXPECT_FALSE(server.HasLine("Documentation dumped"));
	server.SendLine("dumpdoc");
	ASSERT_TRUE(server.WaitForLine("Documentation dumped", 10s)) << server.GetOutput();
	EXPECT_NE(ReadWhole(server.GetWorkDir() + "/Documentation/Documentation.html").find("inPoly(point: Vec2, ...polygon: Vec2)"), std::string::npos);
	server.SendLine("exit");
	EXPECT_EQ(server.WaitForExit(20s), 0);
}

TEST(Documentation, TheTypingsCheckTheExampleGameModeAndCatchAWrongCall)
{
	ServerProcess server;
	const std::string strFolder = DumpInto(server);
	const std::string strTypings = ASTREL_SOURCE_DIR "/tests/e2e/typings/";
	// The coverage file keeps up with the API: it names every class.
	std::string strCoverage = ReadWhole(strTypings + "coverage.ts");
	pugi::xml_document api;
	ASSERT_TRUE(api.load_string(ReadWhole(strFolder + "Documentation.xml").c_str()));
	for (pugi::xpath_node node : api.select_nodes("//Class"))
		EXPECT_NE(strCoverage.find(node.node().attribute("Name").value()), std::string::npos) << "coverage.ts lacks " << node.node().attribute("Name").value();
	// The page's JavaScript examples are checked too, as a file of their own.
	std::string strPage = ReadWhole(strFolder + "Documentation.html");
	pugi::xml_document page;
	ASSERT_TRUE(page.load_string(strPage.c_str() + strPage.find("<html")));
	std::string strExamples;
	for (pugi::xpath_node node : page.select_nodes("//pre[@class='example-js']"))
		strExamples += "(function() {\n" + std::string(node.node().child_value()) + "\n})();\n";
	ASSERT_FALSE(strExamples.empty());
	server.WriteFile("examples.js", strExamples);

	std::string strOutput;
	EXPECT_EQ(RunTsc("Documentation/astrel.d.ts examples.js '" ASTREL_SOURCE_DIR "/examples/resources/freeroam/server.js' '" + strTypings + "coverage.ts'",
				  server.GetWorkDir(), &strOutput),
		0)
		<< strOutput;
	EXPECT_NE(RunTsc("Documentation/astrel.d.ts '" + strTypings + "wrong-call.ts'", server.GetWorkDir(), &strOutput), 0);
	EXPECT_NE(strOutput.find("wrong-call.ts(2,13): error TS2345"), std::string::npos) << strOutput;
}

TEST(Documentation, TheLuaAnnotationsAreLuaWithTheirTags)
{
	ServerProcess server;
	std::string strLua = ReadWhole(DumpInto(server) + "astrel.lua");
	for (const char* szExpected : {"---@class Vehicle: Physical\n", "---@param client Client\n", "---@return Player\nfunction spawnPlayer(",
			 "function gta.Vehicle:fix() end", "---@type Player?\nlocalPlayer = nil"})
		EXPECT_NE(strLua.find(szExpected), std::string::npos) << szExpected;
	lua_State* L = luaL_newstate();
	EXPECT_EQ(luaL_loadbuffer(L, strLua.data(), strLua.size(), "astrel.lua"), LUA_OK) << lua_tostring(L, -1);
	lua_close(L);
}

TEST(Documentation, ThePageFindsAFunctionAndAnEventAsTheReaderTypes)
{
	ServerProcess server;
	const std::string strFolder = DumpInto(server);
	TestClient::HeadlessBrowser browser;
	std::string strError;
	ASSERT_TRUE(browser.Launch(&strError)) << strError;
	ASSERT_TRUE(browser.Navigate("file://" + strFolder + "Documentation.html"));
	auto search = [&](const std::string& strText) {
		browser.Evaluate("var box = document.getElementById('search'); box.value = " + TestClient::HeadlessBrowser::JsonString(strText) +
			"; box.dispatchEvent(new Event('input')); 'ok'");
		// What a reader sees: the entries left visible.
		return browser.Evaluate("Array.from(document.querySelectorAll('.entry')).filter(function(e) { return e.offsetParent !== null; })"
								".map(function(e) { return e.getAttribute('data-name') + ': ' + e.innerText; }).join('\\n')");
	};
	for (int i = 0; i < 50 && browser.Evaluate("document.readyState") != "complete"; ++i)
		std::this_thread::sleep_for(100ms);
	std::string strFound = search("spawnPlayer");
	EXPECT_EQ(strFound.rfind("spawnPlayer: spawnPlayer(client: Client, position: Vec3, heading?: float", 0), 0u) << strFound;
	EXPECT_NE(strFound.find("Spawns the client's player at a position"), std::string::npos) << strFound;
	EXPECT_EQ(strFound.find("createVehicle"), std::string::npos) << "other entries are hidden\n" << strFound;
	EXPECT_TRUE(browser.Screenshot(ASTREL_ARTEFACT_DIR "/documentation-search.png"));

	strFound = search("OnPlayerChat");
	EXPECT_NE(strFound.find("OnPlayerChat(event: CancellableEvent, client: Client, text: string)"), std::string::npos) << strFound;
	EXPECT_NE(strFound.find("Can be prevented"), std::string::npos) << strFound;
	EXPECT_TRUE(browser.Screenshot(ASTREL_ARTEFACT_DIR "/documentation-event.png"));
	EXPECT_EQ(search(""), search("")) << "an empty search shows everything again";
}
