#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <pugixml.hpp>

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
	EXPECT_NE(ReadWhole(server.GetWorkDir() + "/Documentation/Documentation.html").find("inPoly(Vec2, ...)"), std::string::npos);
	server.SendLine("exit");
	EXPECT_EQ(server.WaitForExit(20s), 0);
}
