// One scenario of API calls written in JavaScript, Lua and Squirrel (tests/e2e/conformance), run
// by the real server binary: the three must print the same lines, in the same order.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace TestClient;

namespace {

// The lines after "conf[LANG] " in the server's output, in order.
std::vector<std::string> LinesOf(const std::string& strOutput, const std::string& strLanguage)
{
	std::string strMarker = "conf[" + strLanguage + "] ";
	std::vector<std::string> lines;
	std::istringstream stream(strOutput);
	for (std::string strLine; std::getline(stream, strLine);)
	{
		size_t at = strLine.find(strMarker);
		if (at != std::string::npos)
			lines.push_back(strLine.substr(at + strMarker.size()));
	}
	return lines;
}

}

TEST(Conformance, TheSameCallsGiveTheSameLinesInJavaScriptLuaAndSquirrel)
{
	ServerProcess server;
	std::string strDir = server.GetWorkDir();
	std::string strSource = ASTREL_SOURCE_DIR "/tests/e2e/conformance/";
	struct tLanguage
	{
		const char* m_szName;
		const char* m_szFile;
		const char* m_szLanguage;
	};
	const tLanguage languages[] = {{"js", "conf.js", "javascript"}, {"lua", "conf.lua", "lua"}, {"sq", "conf.nut", "squirrel"}};
	std::string strResources;
	for (const tLanguage& language : languages)
	{
		std::string strResource = std::string("conf_") + language.m_szName;
		server.WriteFile("resources/" + strResource + "/meta.xml", std::string("<meta><script src='") + language.m_szFile +
			"' type='server' language='" + language.m_szLanguage + "'/></meta>");
		ASSERT_EQ(system(("cp '" + strSource + language.m_szFile + "' '" + strDir + "/resources/" + strResource + "/'").c_str()), 0);
		strResources += "<resource src='" + strResource + "'/>";
	}
	ASSERT_EQ(system(("cp '" + ServerProcess::DefaultBinary() + "' '" + strDir + "/Server'").c_str()), 0);
	server.WriteFile("server.xml", "<server><resources>" + strResources + "</resources></server>");
	uint16_t usPort = static_cast<uint16_t>(ServerProcess::FindFreeUdpPort());
	ASSERT_TRUE(server.Start(strDir + "/Server", {"-port", std::to_string(usPort)}));
	ASSERT_TRUE(server.WaitForLine("3/3 Resources loaded, 0 failed", 20s)) << server.GetOutput();
	for (const tLanguage& language : languages)
		ASSERT_TRUE(server.WaitForLine(std::string("conf[") + language.m_szName + "] done", 5s)) << server.GetOutput();

	const std::vector<std::string> expected = {
		"created 90 at 1.00 2.00 3.00",
		"data 42 blue null 7.00",
		"removed null",
		"map blue 2 0.5 {\"deep\":{\"on\":true,\"ratio\":0.5},\"name\":\"blue\",\"seats\":[1,2]}",
		"json {\"a\":-5000000000,\"b\":[1,2.5,\"x\\ny\",true]}",
		"json error json.decode: unexpected end of text at offset 3",
		"handler 7",
		"second 7 true",
		"prevented true",
		"vector 3.00 5.00 20.00",
		"moved 3.00 17.00",
		"reflected X: 3.000 Y: 2.000 Z: 2.000 | X: 1.500 Y: 2.000 | 8.00 3.00 5.00",
		"matrix 5.00 6.00 7.00 1.00 1.00",
		"stream 1234 hi 1.50 11",
		"timer late",
		"command hello world null",
		"console true",
		"done",
	};
	std::string strOutput = server.GetOutput();
	EXPECT_EQ(LinesOf(strOutput, "js"), expected) << strOutput;
	EXPECT_EQ(LinesOf(strOutput, "lua"), LinesOf(strOutput, "js")) << strOutput;
	EXPECT_EQ(LinesOf(strOutput, "sq"), LinesOf(strOutput, "js")) << strOutput;
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0) << server.GetOutput();
}
