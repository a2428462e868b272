// A resource manager on its own, with the engines a test gives it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "Engine/Context.h"
#include "LuaScripting/LuaScripting.h"
#include "Scripting/ResourceMgr.h"
#include "SquirrelScripting/SquirrelScripting.h"

using namespace Astrel3D;

// Builds a resource whose meta.xml names a script in a language with no engine, registers the Lua
// and Squirrel engines, and checks that loading fails with a message naming the meta line and the
// registered words.
TEST(Resource, AScriptOfALanguageNoEngineIsRegisteredForIsRefusedNamingTheRegisteredWords)
{
	char szRoot[] = "/tmp/astrel-engines-XXXXXX";
	ASSERT_NE(mkdtemp(szRoot), nullptr);
	std::string strRoot = szRoot;
	ASSERT_EQ(mkdir((strRoot + "/resources").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((strRoot + "/resources/r").c_str(), 0755), 0);
	std::ofstream(strRoot + "/resources/r/meta.xml") << "<meta>\n<script src='s.js' type='server' language='javascript'/></meta>";
	std::ofstream(strRoot + "/resources/r/s.js") << "1;";
	{
		Context context;
		context.SetConsoleColours(false);
		context.Initialise(szRoot);
		// GGlobal.m_pContext points at this context only inside the block; the block ends,
		// destroying manager and context, before the folder is removed.
		GGlobal.m_pContext = &context;
		CResourceMgr manager(&context);
		ASSERT_TRUE(manager.AddEngine(std::make_unique<CLuaScripting>(manager.GetScripting())));
		ASSERT_TRUE(manager.AddEngine(std::make_unique<CSqScripting>(manager.GetScripting())));
		// Captured to keep the refusal's output out of the test log; a second Lua engine is
		// refused because lua already has one.
		testing::internal::CaptureStdout();
		EXPECT_FALSE(manager.AddEngine(std::make_unique<CLuaScripting>(manager.GetScripting()))) << "lua has its engine";
		testing::internal::GetCapturedStdout();
		manager.EnsureLoadedResource("r", "/resources/r", "", false);
		CResource* pResource = manager.FindResourceByName("r");
		ASSERT_NE(pResource, nullptr);
		testing::internal::CaptureStdout();
		EXPECT_FALSE(pResource->LoadMeta(true));
		testing::internal::GetCapturedStdout();
		EXPECT_EQ(pResource->GetFailure(), "meta.xml line 2: script 's.js' has the unknown language 'javascript' (lua or squirrel)");
	}
	EXPECT_EQ(system(("rm -rf '" + strRoot + "'").c_str()), 0);
}
