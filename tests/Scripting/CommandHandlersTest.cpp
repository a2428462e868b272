#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Engine/FileSystem.h"
#include "Engine/ScriptingTestSupport.h"
#include "Scripting/CommandHandlers.h"

using namespace Astrel3D;

namespace {

struct tCall
{
	std::string m_strCommand;
	std::string m_strParameters;
	bool m_bNullParameters;
};

class CRecordingHandler : public CCommandHandler
{
public:
	explicit CRecordingHandler(std::vector<tCall>* pCalls, bool bConsoleOnly = true) : m_pCalls(pCalls)
	{
		m_bConsoleOnly = bConsoleOnly;
	}
	void Execute(const char* szCommand, const char* szParameters, Astrel3D::CNetMachine*) override
	{
		m_pCalls->push_back({szCommand, szParameters ? szParameters : "", szParameters == nullptr});
	}

private:
	std::vector<tCall>* m_pCalls;
};

class CommandHandlersTest : public testing::Test
{
protected:
	CommandHandlersTest()
	{
		m_Handlers.AddCommandHandler(std::make_unique<CRecordingHandler>(&m_Calls), "start");
		m_Handlers.AddCommandHandler(std::make_unique<CRecordingHandler>(&m_Calls), "say");
		m_Handlers.AddCommandHandler(std::make_unique<CRecordingHandler>(&m_Calls, false), "vote");
		m_Handlers.SetUnhandledHandler(std::make_unique<CRecordingHandler>(&m_Unhandled));
	}

	std::vector<tCall> m_Calls;
	std::vector<tCall> m_Unhandled;
	CCommandHandlers m_Handlers;
};

}

TEST_F(CommandHandlersTest, NamesAreCaseInsensitiveAndUnique)
{
	EXPECT_TRUE(m_Handlers.ConsoleCommand("/START race", nullptr, true));
	ASSERT_EQ(m_Calls.size(), 1u);
	EXPECT_EQ(m_Calls[0].m_strCommand, "START");
	EXPECT_EQ(m_Calls[0].m_strParameters, "race");
	std::vector<tCall> other;
	EXPECT_FALSE(m_Handlers.AddCommandHandler(std::make_unique<CRecordingHandler>(&other), "Start"));
}

TEST_F(CommandHandlersTest, LineWithoutSlashIsChat)
{
	EXPECT_TRUE(m_Handlers.ConsoleCommand("START race", nullptr, true));
	ASSERT_EQ(m_Calls.size(), 1u);
	EXPECT_EQ(m_Calls[0].m_strCommand, "say");
	EXPECT_EQ(m_Calls[0].m_strParameters, "START race");
}

TEST_F(CommandHandlersTest, OnlyFirstSeparatorIsConsumed)
{
	m_Handlers.ConsoleCommandOnly("start  x", nullptr, true);
	ASSERT_EQ(m_Calls.size(), 1u);
	EXPECT_EQ(m_Calls[0].m_strParameters, " x");
}

TEST_F(CommandHandlersTest, ConsoleOnlyHandlersNeedPermission)
{
	EXPECT_FALSE(m_Handlers.Trigger("start", "", nullptr, false));
	EXPECT_TRUE(m_Calls.empty());
	EXPECT_TRUE(m_Handlers.Trigger("vote", "yes", nullptr, false));
	EXPECT_EQ(m_Calls.size(), 1u);
	// A player's line goes straight to Trigger: no unhandled reply.
	EXPECT_TRUE(m_Unhandled.empty());
}

TEST_F(CommandHandlersTest, UnknownCommandGoesToUnhandled)
{
	EXPECT_FALSE(m_Handlers.ConsoleCommandOnly("frobnicate", nullptr, true));
	EXPECT_FALSE(m_Handlers.ConsoleCommandOnly("frobnicate now", nullptr, true));
	ASSERT_EQ(m_Unhandled.size(), 2u);
	EXPECT_EQ(m_Unhandled[0].m_strCommand, "frobnicate");
	EXPECT_TRUE(m_Unhandled[0].m_bNullParameters);
	EXPECT_EQ(m_Unhandled[1].m_strParameters, "now");
	// The unhandled handler is console-only: not called without permission.
	m_Handlers.ConsoleCommandOnly("frobnicate", nullptr, false);
	EXPECT_EQ(m_Unhandled.size(), 2u);
}

TEST_F(CommandHandlersTest, LengthLimits)
{
	// Trigger cuts parameter text to 255 bytes and strips trailing line ends.
	std::string strLong(300, 'p');
	m_Handlers.Trigger("start", strLong.c_str(), nullptr, true);
	m_Handlers.Trigger("start", "x\r\n", nullptr, true);
	ASSERT_EQ(m_Calls.size(), 2u);
	EXPECT_EQ(m_Calls[0].m_strParameters, std::string(255, 'p'));
	EXPECT_EQ(m_Calls[1].m_strParameters, "x");

	// ConsoleCommand refuses empty lines, lines over 255 bytes and a lone slash.
	EXPECT_FALSE(m_Handlers.ConsoleCommand("", nullptr, true));
	EXPECT_FALSE(m_Handlers.ConsoleCommand(("/start " + std::string(250, 'a')).c_str(), nullptr, true));
	EXPECT_FALSE(m_Handlers.ConsoleCommand("/", nullptr, true));
	EXPECT_EQ(m_Calls.size(), 2u);
}

TEST_F(CommandHandlersTest, CommandLineFileRunsCompleteLines)
{
	char szTemplate[] = "/tmp/astrel-cmd-XXXXXX";
	ASSERT_NE(mkdtemp(szTemplate), nullptr);
	std::string strRoot = szTemplate;
	std::string strLong = "/start " + std::string(300, 'z');
	std::ofstream(strRoot + "/commandline.txt") << "/start one\r\nhello there\n" << strLong << "\n/START two\n/start last";
	CFileSystem fs;
	fs.Mount(std::make_unique<CMountedPath>(strRoot.c_str()));
	EXPECT_TRUE(m_Handlers.DoCommandLine(&fs));
	ASSERT_EQ(m_Calls.size(), 3u);
	EXPECT_EQ(m_Calls[0].m_strParameters, "one");
	EXPECT_EQ(m_Calls[1].m_strCommand, "say");
	EXPECT_EQ(m_Calls[1].m_strParameters, "hello there");
	EXPECT_EQ(m_Calls[2].m_strParameters, "two");
	EXPECT_EQ(system(("rm -rf '" + strRoot + "'").c_str()), 0);

	CFileSystem empty;
	EXPECT_FALSE(m_Handlers.DoCommandLine(&empty));
}

namespace {

class ScriptCommandsTest : public testing::Test
{
protected:
	ScriptCommandsTest() : m_Scripting(nullptr)
	{
		m_Handlers.RegisterFunctions(&m_Scripting);
		m_Handlers.m_bPassClient = true;
		m_Handlers.AddCommandHandler(std::make_unique<CRecordingHandler>(&m_NativeCalls), "start");
	}
	ScriptingTest::tOutcome Call(const char* szName, CArgumentArray* pArguments, CResource* pResource)
	{
		return ScriptingTest::CallGlobal(&m_Scripting, m_Scripting.GetGlobal(), szName, pArguments, pResource);
	}

	CScripting m_Scripting;
	CCommandHandlers m_Handlers;
	std::vector<tCall> m_NativeCalls;
	CResource* m_pFirst = reinterpret_cast<CResource*>(0x10);
	CResource* m_pSecond = reinterpret_cast<CResource*>(0x20);
};

}

TEST_F(ScriptCommandsTest, ResourcesOwnTheirCommands)
{
	using ScriptingTest::Args;
	Strong<ScriptingTest::CTestFunction> pFunction = Adopt(new ScriptingTest::CTestFunction(&m_Scripting));
	EXPECT_TRUE(Call("addCommandHandler", Args().Str("Race").Function(pFunction), m_pFirst).m_pValue->ToBoolean());
	EXPECT_FALSE(Call("addCommandHandler", Args().Str("race").Function(pFunction).Bool(true), m_pSecond).m_pValue->ToBoolean())
		<< "another resource's command stays";
	EXPECT_TRUE(Call("addCommandHandler", Args().Str("RACE").Function(pFunction).Bool(true), m_pFirst).m_pValue->ToBoolean());
	EXPECT_FALSE(Call("addCommandHandler", Args().Str("start").Function(pFunction).Bool(true), m_pFirst).m_pValue->ToBoolean())
		<< "a built-in command is never replaced";
	EXPECT_TRUE(Call("hasCommandHandler", Args().Str("START"), nullptr).m_pValue->ToBoolean());
	EXPECT_FALSE(Call("removeCommandHandler", Args().Str("start"), m_pFirst).m_pValue->ToBoolean());
	EXPECT_FALSE(Call("removeCommandHandler", Args().Str("race"), m_pSecond).m_pValue->ToBoolean());

	// Scripts reach script commands, never built-in ones.
	EXPECT_TRUE(Call("consoleCommand", Args().Str("/race fast  cars"), nullptr).m_pValue->ToBoolean());
	EXPECT_FALSE(Call("consoleCommand", Args().Str("/start race"), nullptr).m_pValue->ToBoolean());
	EXPECT_TRUE(m_NativeCalls.empty());
	ASSERT_EQ(pFunction->m_Calls.size(), 1u);
	CArgumentArray* pCall = static_cast<CArgumentArray*>(pFunction->m_Calls[0].GetPointer());
	ASSERT_EQ(pCall->GetArrayCount(), 4u) << "command, parameters, client, from the console";
	EXPECT_STREQ(pCall->GetAt(0)->ToString(), "race");
	EXPECT_STREQ(pCall->GetAt(1)->ToString(), "fast  cars");
	EXPECT_TRUE(pCall->GetAt(2)->IsNull());
	EXPECT_TRUE(pCall->GetAt(3)->ToBoolean()) << "no client: the console";

	EXPECT_TRUE(Call("removeCommandHandler", Args().Str("Race"), m_pFirst).m_pValue->ToBoolean());
	EXPECT_FALSE(Call("hasCommandHandler", Args().Str("race"), nullptr).m_pValue->ToBoolean());
}

TEST_F(ScriptCommandsTest, ACommandThatRemovesItselfWhileRunning)
{
	class CRemoving : public CFunction
	{
	public:
		explicit CRemoving(CCommandHandlers* pHandlers) : m_pHandlers(pHandlers) {}
		bool Call(const CArgumentArray*, CReturnValue*) override
		{
			m_pHandlers->RemoveHandler("once");
			m_bRan = true;
			return true;
		}
		CCommandHandlers* m_pHandlers;
		bool m_bRan = false;
	};
	CRemoving* pFunction = new CRemoving(&m_Handlers);
	m_Handlers.AddCommandHandler(std::make_unique<CScriptCommandHandler>(pFunction), "once");
	pFunction->Release();
	EXPECT_TRUE(m_Handlers.Trigger("once", nullptr, nullptr, false));
	EXPECT_EQ(m_Handlers.GetHandler("once"), nullptr);
}
