#include <gtest/gtest.h>

#include <vector>

#include "Server/CommandLine.h"

namespace {

tCommandLine Parse(std::vector<const char*> args)
{
	args.insert(args.begin(), "Server");
	return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

}

TEST(CommandLine, Defaults)
{
	tCommandLine commandLine = Parse({});
	EXPECT_EQ(commandLine.m_strConfigPath, "server.xml");
	EXPECT_FALSE(commandLine.m_bDumpDoc);
	EXPECT_FALSE(commandLine.m_bNoInput);
	EXPECT_FALSE(commandLine.m_Multithreaded.m_bSet);
	EXPECT_FALSE(commandLine.m_Port.m_bSet);
	EXPECT_FALSE(commandLine.m_BindIP.m_bSet);
}

TEST(CommandLine, EveryOptionCaseInsensitive)
{
	tCommandLine commandLine = Parse({"-CONFIG", "other.xml", "-DumpDoc", "-NOINPUT", "-allowadmin", "-Port", "22005",
		"-httpPort", "8080", "-RCONPORT", "23001", "-MaxPlayers", "200", "-BINDIP", "127.0.0.1", "-Multithreaded"});
	EXPECT_EQ(commandLine.m_strConfigPath, "other.xml");
	EXPECT_TRUE(commandLine.m_bDumpDoc);
	EXPECT_TRUE(commandLine.m_bNoInput);
	EXPECT_EQ(commandLine.m_Port.m_Value, 22005);
	EXPECT_EQ(commandLine.m_HTTPPort.m_Value, 8080);
	EXPECT_EQ(commandLine.m_RConPort.m_Value, 23001);
	EXPECT_EQ(commandLine.m_MaxPlayers.m_Value, 200);
	EXPECT_EQ(commandLine.m_BindIP.m_Value, "127.0.0.1");
	EXPECT_TRUE(commandLine.m_Multithreaded.m_bSet);
	EXPECT_TRUE(commandLine.m_Multithreaded.m_Value);
	EXPECT_FALSE(Parse({"-multithreaded", "-disablemultithreaded"}).m_Multithreaded.m_Value);
}

TEST(CommandLine, ValueIsConsumedWhateverItLooksLike)
{
	tCommandLine commandLine = Parse({"-port", "-noinput"});
	EXPECT_TRUE(commandLine.m_Port.m_bSet);
	EXPECT_EQ(commandLine.m_Port.m_Value, 0);
	EXPECT_FALSE(commandLine.m_bNoInput);
}

TEST(CommandLine, ValueOptionAtTheEndChangesNothing)
{
	tCommandLine commandLine = Parse({"-noinput", "-port"});
	EXPECT_FALSE(commandLine.m_Port.m_bSet);
	EXPECT_TRUE(commandLine.m_bNoInput);
	EXPECT_EQ(Parse({"-config"}).m_strConfigPath, "server.xml");
}

TEST(CommandLine, NumbersReadLikeStrtol)
{
	EXPECT_EQ(Parse({"-port", "abc"}).m_Port.m_Value, 0);
	EXPECT_EQ(Parse({"-port", "123xyz"}).m_Port.m_Value, 123);
	EXPECT_EQ(Parse({"-maxplayers", "-5"}).m_MaxPlayers.m_Value, -5);
}

TEST(CommandLine, UnknownElementsAreIgnored)
{
	tCommandLine commandLine = Parse({"--port", "99", "stray", "-noinput"});
	EXPECT_FALSE(commandLine.m_Port.m_bSet);
	EXPECT_TRUE(commandLine.m_bNoInput);
}
