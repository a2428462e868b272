// Every part of the script API a started server registers is documented where it is registered.
#include <gtest/gtest.h>

#include "Engine/Documentation.h"
#include "Engine/Scripting.h"
#include "InProcessServerTest.h"

using namespace Astrel3D;

namespace {

// The fixture only gives the test its own suite; the server comes from the base's MakeServer and
// StartServer, with the HTTP server off and the game chosen in the settings text.
class ScriptApiDocumentation : public InProcessServerTest<>
{
};

}

TEST_F(ScriptApiDocumentation, EveryRegisteredEntryOfAStartedServerIsDocumented)
{
	MakeServer();
	ASSERT_TRUE(StartServer("<httpserver>false</httpserver><game>gta:sa</game>"));
	tDocumentationExtras extras = m_pServer->DescribeScriptAPI();
	// Floors on the counts keep the check honest: a DescribeScriptAPI that returned almost nothing
	// would leave FindGaps little to compare and the test would pass on an empty gap list.
	ASSERT_GT(extras.m_EventTypes.size(), 10u);
	ASSERT_GT(extras.m_Defines.size(), 100u);
	std::vector<std::string> gaps = Documentation::FindGaps(*m_pServer->GetScripting()->GetGlobal(), extras);
	std::string strGaps;
	// Each gap goes on its own line, so a failure lists every undocumented entry at once.
	for (const std::string& strGap : gaps)
		strGaps += strGap + "\n";
	EXPECT_TRUE(gaps.empty()) << gaps.size() << " entries lack documentation; document them at their registration:\n" << strGaps;
}
