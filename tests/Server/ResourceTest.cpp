// Resources in a real server in this process: a scratch folder is the server's folder, holding
// resources/ and htdocs/; game clients talk to it over ENet.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "EngineOf.h"
#include "InProcessServerTest.h"
#include "ScratchFiles.h"
#include "JSScripting/JSScripting.h"
#include "LuaScripting/LuaScripting.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Scripting/CommandHandlers.h"
#include "Scripting/HTTPMgr.h"
#include "Scripting/Resource.h"
#include "Server/CommandLine.h"
#include "Server/Elements/ServerPickup.h"
#include "Server/Elements/ServerVehicle.h"
#include "Server/GTAServer.h"
#include "Server/ServerResourceMgr.h"
#include "ServerTestContext.h"
#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/HttpClient.h"
#include "TestClient/ServerProcess.h"
#include "../../src/JSScripting/JSEngine.h"

using namespace Astrel3D;
using namespace std::chrono_literals;

namespace {


// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which then
// fails the comparisons it feeds.
std::string ReadHostFile(const std::string& strPath)
{
	std::ifstream file(strPath, std::ios::binary);
	std::stringstream content;
	content << file.rdbuf();
	return content.str();
}

// Meta("") gives an empty manifest, a resource with no scripts, files or dependencies.
std::string Meta(const std::string& strBody)
{
	return "<meta>" + strBody + "</meta>";
}

// Each test gets its own scratch folder as the server's folder, and writes its resources there
// before calling Start. Start is what builds and runs the server, so the files must be in place
// first.
class ResourceServer : public InProcessServerTest<>
{
protected:
	// server.xml holds the word "secret", which the link test later searches for among the
	// published files.
	void SetUp() override
	{
		m_strRoot = MakeScratchFolder("/tmp/astrel-resources-XXXXXX");
		ASSERT_FALSE(m_strRoot.empty());
		// The server's own files, which resources must not reach.
		WriteHostFile(m_strRoot + "/server.xml", "<server><password>secret</password></server>");
	}
	// The server and its environment are destroyed before the folder they work in is removed.
	void TearDown() override
	{
		m_pServer.reset();
		m_pEnv.reset();
		// The folder name comes from the fixed pattern above and holds no quote, so single quotes
		// are enough for the shell.
		std::string strCommand = "rm -rf '" + m_strRoot + "'";
		EXPECT_EQ(system(strCommand.c_str()), 0);
	}

	// Paths are relative to the scratch folder, e.g. "resources/mode/meta.xml".
	void Write(const std::string& strPath, const std::string& strContent) { WriteHostFile(m_strRoot + "/" + strPath, strContent); }

	// Starts the server; the resources listed in the configuration start with it.
	void Start(const std::string& strResources = "")
	{
		// MakeServer runs here, not in SetUp. The nesting test calls it itself, to register
		// natives before StartServer loads any script.
		MakeServer(m_strRoot.c_str());
		m_Pumped = {&m_Client};
		m_iHttpPort = TestClient::ServerProcess::FindFreeTcpPort();
		ASSERT_TRUE(StartServer("<httpport>" + std::to_string(m_iHttpPort) + "</httpport><bindip>127.0.0.1</bindip><httpallowhosts>127.0.0.1</httpallowhosts><resources>" + strResources +
			"</resources>"));
		// Set after StartServer, so it does not cover scripts run while the listed resources
		// started.
		EngineOf<CJSScripting>(m_pServer->GetScripting())->SetTimeLimit(1000);
	}

	// Runs a console line and returns what was printed meanwhile.
	std::string Console(const std::string& strLine)
	{
		// Google Test allows one stdout capture at a time. Console is therefore never called while
		// a test's own capture around Start is open.
		testing::internal::CaptureStdout();
		m_pServer->RunConsoleLine(strLine);
		return testing::internal::GetCapturedStdout();
	}
	// The console command that scans the resources folder again.
	std::string Refresh() { return Console("refresh"); }

	// Lookup ignores case: tests write "mode" and find it as "MODE".
	CResource* Find(const char* szName) { return m_pServer->GetResourceMgr()->FindResourceByName(szName); }
	// Null when the rule is not set, so ASSERT_TRUE(Rule(...)) tests that a script set it.
	const std::string* Rule(const char* szName) { return m_pServer->GetRule(szName); }

	// Runs JavaScript in a running resource and checks the condition there.
	bool HoldsIn(const char* szResource, const std::string& strScript, const std::string& strCondition)
	{
		CResource* pResource = Find(szResource);
		// Null when the resource is missing or has no JavaScript environment, e.g. a Lua-only
		// resource.
		CScriptEnvironment* pFound = pResource ? pResource->GetEnvironment(CJSScripting::LANGUAGE.m_uiScriptKind) : nullptr;
		// The environment was asked for by JavaScript's script kind, so it is cast to the
		// JavaScript type.
		CJSScriptEnvironment* pEnvironment = static_cast<CJSScriptEnvironment*>(pFound);
		if (!pEnvironment)
			return false;
		std::string strText = strScript + "\nif (!(" + strCondition + ")) throw new Error('does not hold');";
		return pEnvironment->DoString(strText.c_str(), "check.js");
	}

	void Join() { ASSERT_TRUE(JoinClient(m_Client)); }
	// Decodes each resource-list packet received, in arrival order, into one vector; a packet that
	// fails to decode fails the test.
	std::vector<TestClient::tResourceInfo> LastResourceList()
	{
		std::vector<TestClient::tResourceInfo> list;
		for (const auto& packet : m_Client.GetReceived())
		{
			if (packet.m_uiId == TestClient::ID_RESOURCE_LIST)
			{
				EXPECT_TRUE(TestClient::DecodeResourceList(packet, &list));
			}
		}
		return list;
	}
	// Walks elements with type 0, which the map test shows reaches both vehicles and pickups, and
	// counts those whose owning resource is pResource.
	size_t CountElementsOf(CResource* pResource)
	{
		size_t count = 0;
		m_pServer->GetElementManager()->ForEachOfType(0, [&](CNetObject* pElement) { count += pElement->m_pResource.GetPointer() == pResource; });
		return count;
	}

	// A resource with a JavaScript and a Lua server script, a client script and a client file.
	void WriteMode()
	{
		Write("resources/mode/meta.xml", Meta("<script src='server.js' type='server' language='javascript'/>"
											  "<Script src='server.lua' type='SERVER' language='Lua'/>"
											  "<script src='client.js' type='client' language='javascript'/>"
											  "<file src='Images/Logo.png' type='client'/>"));
		// Each line leaves something the stop must undo: a rule, a command, an event handler, a
		// timer and one vehicle.
		Write("resources/mode/server.js",
			"server.setRule('js', 'ran');"
			"addCommandHandler('hello', function() { server.setRule('hello', 'said'); });"
			"addEventHandler('OnPlayerConnect', function(event, ip) { server.setRule('connects', String(Number(server.getRule('connects') || 0) + 1)); });"
			"setInterval(function() {}, 1000);"
			"gta.createVehicle(90, new Vec3(1, 2, 3));");
		Write("resources/mode/server.lua", "server.setRule('lua', 'ran')");
		Write("resources/mode/client.js", "the client's own code");
		// An 8-byte header plus 3000 bytes, which is the size of 3008 the joining test expects.
		Write("resources/mode/Images/Logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'x'));
	}

	// The scratch folder, removed in TearDown.
	std::string m_strRoot;
	// Set by Start; zero until then.
	int m_iHttpPort = 0;
	// The one game client the tests join with.
	TestClient::GameClient m_Client;
};

// Start() lists no resources, so "mode" is found by discovery but not running until the console
// starts it.
TEST_F(ResourceServer, AResourceRunsItsScriptsInBothEnginesAndItsStopTakesEverythingItMade)
{
	WriteMode();
	Start();
	CResource* pMode = Find("MODE");
	ASSERT_NE(pMode, nullptr);
	EXPECT_FALSE(pMode->IsRunning());
	std::string strOutput = Console("start mode");
	EXPECT_NE(strOutput.find("Started resource mode"), std::string::npos) << strOutput;
	ASSERT_TRUE(pMode->IsRunning());
	ASSERT_TRUE(Rule("js") && Rule("lua"));
	// One element: the vehicle server.js creates.
	EXPECT_EQ(CountElementsOf(pMode), 1u);
	// findResourceByName is case-blind from scripts too: 'Mode' gives back thisResource.
	EXPECT_TRUE(HoldsIn("mode", "", "thisResource.name == 'mode' && thisResource.isStarted && findResourceByName('Mode') == thisResource"));
	Console("hello");
	EXPECT_TRUE(Rule("hello"));

	strOutput = Console("stop mode");
	EXPECT_NE(strOutput.find("Stopped resource mode"), std::string::npos) << strOutput;
	EXPECT_FALSE(pMode->IsRunning());
	// The stop removes the vehicle. The element table as a whole is then empty, since nothing else
	// made one.
	EXPECT_EQ(CountElementsOf(pMode), 0u);
	EXPECT_EQ(m_pServer->GetElementManager()->GetCount(), 0u);
	strOutput = Console("hello");
	// The command handler went with the resource.
	EXPECT_NE(strOutput.find("'hello' is not recognized"), std::string::npos) << strOutput;
	// Stopping a resource that is not running reports failure.
	EXPECT_NE(Console("stop mode").find("Failed to stop resource mode"), std::string::npos);
}

// Listed in the configuration, so "mode" is already running when the restart comes.
TEST_F(ResourceServer, RestartLeavesExactlyOneCopyOfEachHandler)
{
	WriteMode();
	Start("<resource src='mode'/>");
	ASSERT_TRUE(Find("mode")->IsRunning());
	std::string strOutput = Console("restart mode");
	EXPECT_NE(strOutput.find("Restarted resource mode"), std::string::npos) << strOutput;
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
	pArguments->AddString("127.0.0.1");
	// One trigger after a restart. A handler left over from the first run would also count, giving
	// "2" instead of "1".
	m_pServer->TriggerEvent("OnPlayerConnect", pArguments);
	ASSERT_NE(Rule("connects"), nullptr);
	EXPECT_EQ(*Rule("connects"), "1");
	// The first run's vehicle went with the stop half of the restart; only the new run's one
	// remains.
	EXPECT_EQ(CountElementsOf(Find("mode")), 1u);
}

// "idle" has an empty manifest and is not started, so only "mode" is announced to the joining
// client.
TEST_F(ResourceServer, JoiningClientsGetTheRunningResourcesAndHearOfStartsAndStops)
{
	WriteMode();
	Write("resources/idle/meta.xml", Meta(""));
	Start("<resource src='mode'/>");
	Join();
	std::vector<TestClient::tResourceInfo> list = LastResourceList();
	ASSERT_EQ(list.size(), 1u);
	EXPECT_EQ(list[0].m_strName, "mode");
	// One entry: the client script, kind 3, sent with its path and its whole text. The server
	// scripts are not sent.
	ASSERT_EQ(list[0].m_Entries.size(), 1u);
	EXPECT_EQ(list[0].m_Entries[0].m_ucKind, 3);
	EXPECT_EQ(list[0].m_Entries[0].m_strPath, "/resources/mode/client.js");
	EXPECT_EQ(list[0].m_Entries[0].m_strData, "the client's own code");
	ASSERT_EQ(list[0].m_Files.size(), 1u);
	const TestClient::tResourceInfo::tFile& file = list[0].m_Files[0];
	EXPECT_EQ(file.m_strName, "Images/Logo.png");
	// What the client asks for: the SHA-256 of the lower-cased path, "images/logo.png", in capitals.
	EXPECT_EQ(file.m_strHash, "706FF17A872243DC0AA594A8368F0990148A14ACF751F2446FFBE44D187CEE87");
	// 8 header bytes plus 3000.
	EXPECT_EQ(file.m_uiSize, 3008u);
	// The published copy is the file itself, under its hash.
	std::string strPublished = ReadHostFile(m_strRoot + "/htdocs/resources/mode/" + file.m_strHash);
	// The published copy lives under htdocs/resources/<resource>/<hash>, byte for byte the source
	// file.
	EXPECT_EQ(strPublished, ReadHostFile(m_strRoot + "/resources/mode/Images/Logo.png"));

	// Cleared, so the waits below see only packets caused by the next commands.
	m_Client.GetReceived().clear();
	Console("stop mode");
	TestClient::tReceived packet;
	// A zero timeout makes each check a poll; PumpUntil keeps the server and client running
	// between polls.
	ASSERT_TRUE(PumpUntil([&] { return m_Client.WaitForPacket(TestClient::ID_RESOURCE_STOPPED, &packet, 0ms); }));
	uint32_t uiKey = 0;
	ASSERT_TRUE(TestClient::DecodeResourceStopped(packet, &uiKey));
	// The stop names the resource by a key, compared with the key the client library makes from
	// the upper-cased name.
	EXPECT_EQ(uiKey, TestClient::ResourceKey("MODE"));

	// A fresh list arrives for the started resource, holding only "idle", since "mode" is stopped.
	Console("start idle");
	ASSERT_TRUE(PumpUntil([&] { return !LastResourceList().empty(); }));
	list = LastResourceList();
	ASSERT_EQ(list.size(), 1u);
	EXPECT_EQ(list[0].m_strName, "idle");
}

// One broken manifest: the files it refers to and what the console and the stored failure must
// say.
struct tManifestCase
{
	// Becomes the test's name suffix.
	const char* m_szName;
	// Null writes no meta.xml at all.
	const char* m_szMeta;
	// Null skips the console check; the stored reason is still checked.
	const char* m_szMessage;
	// Where and why, as the failed resource keeps it and "start" reports it.
	const char* m_szReason;
	// For binary manifests; 0 for text.
	size_t m_MetaLength = 0;
};

class BadManifest : public ResourceServer, public testing::WithParamInterface<tManifestCase>
{
};

// "good" loads beside "bad", showing one failure does not stop the others. present.js exists for
// cases that name a real file. outside.js sits at the server root for the cases that climb out.
TEST_P(BadManifest, IsRefusedWithItsMessageAndTheOthersLoad)
{
	Write("resources/good/meta.xml", Meta("<script src='a.js' type='server' language='javascript'/>"));
	Write("resources/good/a.js", "server.setRule('good', 'yes');");
	Write("resources/bad/present.js", "1;");
	if (GetParam().m_szMeta)
		Write("resources/bad/meta.xml", GetParam().m_MetaLength ? std::string(GetParam().m_szMeta, GetParam().m_MetaLength) : GetParam().m_szMeta);
	Write("outside.js", "1;");
	testing::internal::CaptureStdout();
	Start("<resource src='bad'/><resource src='good'/>");
	std::string strOutput = testing::internal::GetCapturedStdout();
	if (GetParam().m_szMessage)
	{
		EXPECT_NE(strOutput.find(GetParam().m_szMessage), std::string::npos) << strOutput;
	}
	EXPECT_NE(strOutput.find("Failed to load resource bad!"), std::string::npos) << strOutput;
	// Kept, failed, with the reason.
	ASSERT_NE(Find("bad"), nullptr);
	EXPECT_TRUE(Find("bad")->IsFailed());
	EXPECT_FALSE(Find("bad")->IsRunning());
	// The reason must start the stored failure, so a row can give a prefix and leave out, say, the
	// column number.
	EXPECT_EQ(Find("bad")->GetFailure().find(GetParam().m_szReason), 0u) << Find("bad")->GetFailure();
	// 1 of the 2 listed resources loaded.
	EXPECT_NE(strOutput.find("1/2 Resources loaded, 1 failed"), std::string::npos) << strOutput;
	EXPECT_TRUE(Rule("good"));
	std::string strStart = Console("start bad");
	// Starting a failed resource repeats the stored failure, rather than saying the resource is
	// unknown.
	EXPECT_NE(strStart.find("bad failed to load: " + Find("bad")->GetFailure()), std::string::npos) << strStart;
	EXPECT_EQ(strStart.find("Unable to find"), std::string::npos) << strStart;
	EXPECT_FALSE(Find("bad")->IsRunning());
}

INSTANTIATE_TEST_SUITE_P(Rows, BadManifest,
	testing::Values(tManifestCase{"Missing", nullptr, "unable to load meta.xml in resource bad!", "meta.xml is missing"},
		tManifestCase{"NotXml", "this is not xml <", "meta.xml in resource bad is neither XML nor an element container!",
			"meta.xml: XML error at line 1, column "},
		// A compressed container claiming 4 GiB inflated from 2 GiB it does not have.
		tManifestCase{"LyingContainer", "HBF\x5A\x08\0\0\0\0\0\0\0\xF0\xFF\xFF\xFF\xFF\xFF\xFF\x7F\0\0\0\0",
			"meta.xml in resource bad is neither XML", "meta.xml", 24},
		tManifestCase{"MissingScript", "<meta>\n<script src='gone.js' type='server' language='javascript'/></meta>",
			"unable to load script gone.js in resource bad!", "meta.xml line 2: script 'gone.js' cannot be opened: it is missing, or outside the resource"},
		tManifestCase{"ScriptOutside", "<meta><script src='../../outside.js' type='server' language='javascript'/></meta>",
			"unable to load script ../../outside.js in resource bad!", "meta.xml line 1: script '../../outside.js' cannot be opened"},
		tManifestCase{"AbsoluteFile", "<meta><file src='/server.xml' type='client'/></meta>", "unable to load file /server.xml in resource bad!",
			"meta.xml line 1: file '/server.xml' cannot be opened"},
		tManifestCase{"FileUpwards", "<meta><file src='../good/a.js' type='client'/></meta>", "unable to load file ../good/a.js in resource bad!",
			"meta.xml line 1: file '../good/a.js' cannot be opened"},
		tManifestCase{"ServerFile", "<meta>\n\n<file src='present.js' type='server'/></meta>", "invalid type in resource bad!",
			"meta.xml line 3: type 'server' of a file is not client"},
		tManifestCase{"NoLanguage", "<meta><script src='present.js' type='server'/></meta>",
			"language attribute missing on script element in resource bad!", "meta.xml line 1: script element without language"},
		tManifestCase{"UnknownLanguage", "<meta>\n<script src='present.js' type='server' language='python'/></meta>", nullptr,
			"meta.xml line 2: script 'present.js' has the unknown language 'python' (javascript, lua or squirrel)"},
		tManifestCase{"MapWithoutType", "<meta><map src='present.js'/></meta>", "type attribute missing on map element in resource bad!",
			"meta.xml line 1: map element without type"},
		tManifestCase{"UnknownDependency", "<meta><dependency src='nope'/></meta>", "Unable to find dependency nope for resource bad!",
			"meta.xml line 1: dependency 'nope' is not a resource"}),
	[](const testing::TestParamInfo<tManifestCase>& info) { return std::string(info.param.m_szName); });

// a.js runs and leaves a vehicle and a command. b.js does not parse, which ends the start before
// c.js.
TEST_F(ResourceServer, AScriptThatFailsStopsItsResourceWithoutRunningTheRest)
{
	Write("resources/broken/meta.xml", Meta("<script src='a.js' type='server' language='javascript'/>"
											"<script src='b.js' type='server' language='javascript'/>"
											"<script src='c.js' type='server' language='javascript'/>"));
	Write("resources/broken/a.js", "gta.createVehicle(90, new Vec3(0, 0, 0)); addCommandHandler('left', function() {});");
	Write("resources/broken/b.js", "this is ( not javascript");
	Write("resources/broken/c.js", "server.setRule('c', 'ran');");
	Start();
	std::string strOutput = Console("start broken");
	// Both the loader's message and the console command's failure are printed.
	EXPECT_NE(strOutput.find("START: Resource broken failed to load!"), std::string::npos) << strOutput;
	EXPECT_NE(strOutput.find("Failed to start resource broken"), std::string::npos) << strOutput;
	CResource* pBroken = Find("broken");
	ASSERT_NE(pBroken, nullptr);
	EXPECT_FALSE(pBroken->IsRunning());
	EXPECT_FALSE(Rule("c"));
	// What the first script made went with the failed start.
	EXPECT_EQ(m_pServer->GetElementManager()->GetCount(), 0u);
	// The command a.js added went with the failed start, as its vehicle did.
	EXPECT_EQ(m_pServer->GetCommandHandlers()->GetHandler("left"), nullptr);
}

// "mine" is an ordinary resource, "admin" is marked privileged in the configuration, and "other"
// is never started; its script is only a file to protect.
TEST_F(ResourceServer, ScriptsReachOnlyTheirOwnResource)
{
	Write("resources/mine/meta.xml", Meta("<script src='s.js' type='server' language='javascript'/>"));
	Write("resources/mine/s.js", "1;");
	Write("resources/mine/data/notes.txt", "mine");
	Write("resources/other/meta.xml", Meta("<script src='o.js' type='server' language='javascript'/>"));
	Write("resources/other/o.js", "server.setRule('other', 'ran');");
	Write("resources/admin/meta.xml", Meta("<script src='s.js' type='server' language='javascript'/>"));
	Write("resources/admin/s.js", "1;");
	Start("<resource src='mine'/><resource src='admin' privileged='true'/>");
	std::string strServerXml = ReadHostFile(m_strRoot + "/server.xml");
	std::string strOther = ReadHostFile(m_strRoot + "/resources/other/o.js");

	EXPECT_TRUE(HoldsIn("mine", "", "loadTextFile('data/notes.txt') == 'mine' && fileExists('data') && !fileExists('data', true, false)"));
	// Every escape route returns null instead of a handle or text: "..", a path from the server
	// folder's root, climbing out after entering a subfolder, and writes to another resource or to
	// server.xml. A second argument of true opens for writing.
	for (const char* szEscape : {"openFile('../../server.xml')", "openFile('/server.xml')", "openFile('data/../../other/o.js')",
			 "openFile('/resources/other/o.js', true)", "createFile('../other/o.js')", "createFile('/server.xml')",
			 "loadTextFile('../../server.xml')", "saveTextFile('../other/o.js', 'x')"})
		EXPECT_TRUE(HoldsIn("mine", "var result = " + std::string(szEscape) + ";", "result === null")) << szEscape;
	EXPECT_TRUE(HoldsIn("mine", "", "!fileExists('/server.xml') && !fileExists('../../server.xml')"));
	// A privileged resource reads the whole file system, and still writes nothing outside its folder.
	EXPECT_TRUE(HoldsIn("admin", "var f = openFile('/server.xml');", "f !== null && openFile('/server.xml', true) === null"));
	// Neither protected file changed after all the attempts above.
	EXPECT_EQ(ReadHostFile(m_strRoot + "/server.xml"), strServerXml);
	EXPECT_EQ(ReadHostFile(m_strRoot + "/resources/other/o.js"), strOther);

	// What a resource writes stays in its folder.
	EXPECT_TRUE(HoldsIn("mine", "var saved = saveTextFile('out/new.txt', 'written');", "saved === true && loadTextFile('out/new.txt') == 'written'"));
	// saveTextFile writes three leading bytes before the text on disk, and loadTextFile gave back
	// the text alone above.
	EXPECT_EQ(ReadHostFile(m_strRoot + "/resources/mine/out/new.txt"), "\xEF\xBB\xBFwritten");
}

// Links are made on disk before the server starts, as a copied-in resource might bring them.
TEST_F(ResourceServer, LinksLeadOnlyWhereTheResourceCouldGoAnyway)
{
	Write("resources/mine/meta.xml", Meta("<script src='s.js' type='server' language='javascript'/>"));
	Write("resources/mine/s.js", "1;");
	Write("resources/mine/data/notes.txt", "mine");
	Write("resources/other/o.js", "theirs");
	Write("resources/leaky/meta.xml", Meta("<file src='published' type='client'/>"));
	std::string strMine = m_strRoot + "/resources/mine";
	// As an archive or a checkout would bring them: links out of the folder, and one that stays in.
	ASSERT_EQ(symlink((m_strRoot + "/server.xml").c_str(), (strMine + "/data/config").c_str()), 0);
	ASSERT_EQ(symlink((m_strRoot + "/resources/other").c_str(), (strMine + "/theirs").c_str()), 0);
	ASSERT_EQ(symlink("../../server.xml", (m_strRoot + "/resources/leaky/published").c_str()), 0);
	ASSERT_EQ(symlink("data/notes.txt", (strMine + "/notes").c_str()), 0);
	testing::internal::CaptureStdout();
	Start("<resource src='mine'/><resource src='leaky'/>");
	std::string strOutput = testing::internal::GetCapturedStdout();
	std::string strServerXml = ReadHostFile(m_strRoot + "/server.xml");
	// Reads, writes and creation through either outward link all give null; the link is judged by
	// where it ends, not by its name.
	for (const char* szEscape : {"loadTextFile('data/config')", "openFile('data/config')", "openFile('data/config', true)",
			 "loadTextFile('theirs/o.js')", "openFile('theirs/o.js', true)", "createFile('theirs/new.txt')",
			 "saveTextFile('theirs/new.txt', 'x')", "saveTextFile('data/config', 'x')", "createFile('data/config')"})
		EXPECT_TRUE(HoldsIn("mine", "var result = " + std::string(szEscape) + ";", "result === null")) << szEscape;
	EXPECT_TRUE(HoldsIn("mine", "", "!fileExists('data/config') && !fileExists('theirs') && !fileExists('theirs/o.js')"));
	// A link whose target is inside the resource reads like the file itself.
	EXPECT_TRUE(HoldsIn("mine", "", "loadTextFile('notes') == 'mine' && fileExists('notes')")) << "a link inside the folder is fine";
	EXPECT_EQ(ReadHostFile(m_strRoot + "/server.xml"), strServerXml);
	EXPECT_EQ(ReadHostFile(m_strRoot + "/resources/other/o.js"), "theirs");
	struct stat st;
	// The attempted write through the folder link made no file in the other resource.
	EXPECT_NE(stat((m_strRoot + "/resources/other/new.txt").c_str(), &st), 0);
	// The manifest's link to the configuration is not published to players.
	EXPECT_FALSE(Find("leaky") && Find("leaky")->IsRunning()) << strOutput;
	// grep exits 0 when it finds "secret", so anything but 0 means server.xml's text reached no
	// published file.
	EXPECT_EQ(system(("grep -rl secret '" + m_strRoot + "/htdocs' > /dev/null 2>&1").c_str()) == 0, false) << "server.xml was published";
}

// Replacing a file goes through a stream that is written out on close, or through saveTextFile; a
// failure keeps the old file.
TEST_F(ResourceServer, SavesAreWholeOrNotAtAll)
{
	Write("resources/mine/meta.xml", Meta("<script src='s.js' type='server' language='javascript'/>"));
	Write("resources/mine/s.js", "1;");
	Write("resources/mine/accounts.txt", "old accounts");
	Start("<resource src='mine'/>");
	std::string strFile = m_strRoot + "/resources/mine/accounts.txt";
	// A stream's writes appear when it is closed, all together.
	ASSERT_TRUE(HoldsIn("mine", "var f = createFile('accounts.txt'); f.writeBytes('new accounts');", "f !== null"));
	EXPECT_EQ(ReadHostFile(strFile), "old accounts") << "nothing replaced before the stream is done";
	ASSERT_TRUE(HoldsIn("mine", "f.close();", "loadTextFile('accounts.txt') == 'new accounts'"));
	// A save that cannot be written whole (here: over the file size limit) leaves the old file.
	rlimit old;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
	void (*pfnPrevious)(int) = signal(SIGXFSZ, SIG_IGN);
	rlimit small = old;
	small.rlim_cur = 64 * 1024;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
	// The result is stored, and the limit and signal handler restored, before anything is
	// asserted, so no early return leaves the lowered limit for later tests.
	bool bHolds = HoldsIn("mine", "var saved = saveTextFile('accounts.txt', 'x'.repeat(200000));", "saved === null");
	setrlimit(RLIMIT_FSIZE, &old);
	signal(SIGXFSZ, pfnPrevious);
	EXPECT_TRUE(bHolds);
	EXPECT_EQ(ReadHostFile(strFile), "new accounts");
	// Nothing half-written is left beside it.
	EXPECT_EQ(system(("test $(ls -A '" + m_strRoot + "/resources/mine' | wc -l) -eq 3").c_str()), 0) << "only meta.xml, s.js and accounts.txt";
}

// Element names are matched without case ("Vehicle", "PICKUP"); attribute names are not ("Model").
TEST_F(ResourceServer, AMapMakesItsVehiclesAndPickupsForItsResource)
{
	Write("resources/world/meta.xml", Meta("<map src='world.map' type='server'/>"));
	Write("resources/world/world.map",
		"<map><Vehicle model='90' x='1' y='2' z='3' angle='90' rotZ='45'/><PICKUP model='1240' posX='5' x='9' y='6' z='7'/>"
		"<ped model='1'/><vehicle Model='91'/></map>");
	Start("<resource src='world'/>");
	CResource* pWorld = Find("world");
	ASSERT_TRUE(pWorld && pWorld->IsRunning());
	std::vector<CServerVehicle*> vehicles;
	CServerPickup* pPickup = nullptr;
	// Every element in the table belongs to "world"; this resource is the only one running.
	m_pServer->GetElementManager()->ForEachOfType(0, [&](CNetObject* pElement) {
		EXPECT_EQ(pElement->m_pResource.GetPointer(), pWorld);
		if (pElement->IsType(ELEMENT_VEHICLE))
			vehicles.push_back(static_cast<CServerVehicle*>(pElement));
		else if (pElement->IsType(ELEMENT_PICKUP))
			pPickup = static_cast<CServerPickup*>(pElement);
	});
	ASSERT_EQ(vehicles.size(), 2u);
	EXPECT_EQ(vehicles[0]->m_iModelIndex, 90);
	// The rotation comes from angle, 90 degrees, and rotZ='45' does not show in the matrix. m[0]
	// and m[1] are the cosine and sine of the angle in radians. The comparison is exact, so the
	// expected value is computed as a float the same way.
	float fRadians = static_cast<float>(90.0 / 180.0 * M_PI);
	EXPECT_EQ(vehicles[0]->m_Matrix.m[0], std::cos(fRadians));
	EXPECT_EQ(vehicles[0]->m_Matrix.m[1], std::sin(fRadians));
	// m[12] to m[14] hold x, y and z.
	EXPECT_EQ(vehicles[0]->m_Matrix.m[12], 1.0f);
	EXPECT_EQ(vehicles[0]->m_Matrix.m[13], 2.0f);
	EXPECT_EQ(vehicles[0]->m_Matrix.m[14], 3.0f);
	// "Model" is not "model": the second vehicle keeps the default model.
	EXPECT_NE(vehicles[1]->m_iModelIndex, 91);
	ASSERT_NE(pPickup, nullptr);
	EXPECT_EQ(pPickup->m_iModelIndex, 1240);
	// posX='5' is taken over x='9'; y has no posY here, so it comes from y.
	EXPECT_EQ(pPickup->m_vecPosition.x, 5.0f);
	EXPECT_EQ(pPickup->m_vecPosition.y, 6.0f);
	// The map's elements go with its resource's stop.
	Console("stop world");
	EXPECT_EQ(m_pServer->GetElementManager()->GetCount(), 0u);
}

// a needs b and b needs A, a cycle spelled in another case. Starting c starts b, which starts a;
// a's own dependency b is already on its way, so the cycle ends with both running.
TEST_F(ResourceServer, DependenciesStartFirstAndCyclesEndWithBothRunning)
{
	Write("resources/a/meta.xml", Meta("<dependency src='b'/>"));
	Write("resources/b/meta.xml", Meta("<dependency src='A'/>"));
	Write("resources/c/meta.xml", Meta("<dependency src='b'/>"));
	Start("<resource src='c'/>");
	EXPECT_TRUE(Find("a")->IsRunning());
	EXPECT_TRUE(Find("b")->IsRunning());
	EXPECT_TRUE(Find("c")->IsRunning());
	// A dependency is not stopped with its dependant.
	Console("stop c");
	EXPECT_TRUE(Find("b")->IsRunning());
	// "stopall" stops a and b; run again, it finds nothing running.
	EXPECT_NE(Console("stopall").find("Stopped 2 resources"), std::string::npos);
	EXPECT_NE(Console("stopall").find("Stopped 0 resources"), std::string::npos);
}

// Bracketed folders are groups searched at any depth. A folder name starting with a dot is not a
// resource. "twice" and "[more]/Twice" clash ignoring case, so neither is loaded.
TEST_F(ResourceServer, DiscoveryFindsGroupsArchivesAndRefusesTwoFoldersOfOneName)
{
	Write("resources/[modes]/[race]/race/meta.xml", Meta(""));
	Write("resources/.git/meta.xml", Meta(""));
	Write("resources/twice/meta.xml", Meta(""));
	Write("resources/[more]/Twice/meta.xml", Meta(""));
	Start();
	ASSERT_NE(Find("race"), nullptr);
	EXPECT_EQ(Find("race")->GetFolderPath(), "/resources/[modes]/[race]/race");
	EXPECT_EQ(Find(".git"), nullptr);
	EXPECT_EQ(Find("twice"), nullptr);

	// A second refresh keeps the same objects.
	CResource* pRace = Find("race");
	std::string strOutput = Refresh();
	// A resource already known keeps its object across a refresh.
	EXPECT_EQ(Find("race"), pRace);
	EXPECT_NE(strOutput.find("Two resources are named"), std::string::npos) << strOutput;
	// "race" is the only resource in the cache: the clash still keeps both "twice" folders out.
	EXPECT_NE(strOutput.find("1 resources in the resource cache"), std::string::npos) << strOutput;

	// A resource whose folder went is dropped at the next refresh.
	EXPECT_EQ(system(("rm -rf '" + m_strRoot + "/resources/[modes]'").c_str()), 0);
	strOutput = Refresh();
	EXPECT_NE(strOutput.find("Removing resource race"), std::string::npos) << strOutput;
	EXPECT_EQ(Find("race"), nullptr);
}

TEST_F(ResourceServer, ARemovedResourceNeverRunsAgainAndPrivilegeOutlivesARefresh)
{
	Write("resources/keeper/meta.xml", Meta("<script src='s.js' type='server' language='javascript'/>"));
	Write("resources/keeper/s.js", "var kept = null;");
	Write("resources/gone/meta.xml", Meta("<script src='s.js' type='server' language='javascript'/>"));
	Write("resources/gone/s.js", "1;");
	// admin's manifest names a script that does not exist, so it is found but fails to load.
	Write("resources/admin/meta.xml", "<meta><script src='gone.js' type='server' language='javascript'/></meta>");
	Write("resources/admin/s.js", "1;");
	Start("<resource src='keeper'/><resource src='admin' privileged='true'/>");
	// A script keeps the object of a resource that is then removed from the disk.
	ASSERT_TRUE(HoldsIn("keeper", "kept = findResourceByName('gone');", "kept !== null && !kept.isStarted"));
	EXPECT_EQ(system(("rm -rf '" + m_strRoot + "/resources/gone'").c_str()), 0);
	Refresh();
	EXPECT_EQ(Find("gone"), nullptr);
	// The script's object outlives the resource's removal, and starting through it fails.
	EXPECT_TRUE(HoldsIn("keeper", "var started = kept.start();", "started === false && !kept.isStarted"));
	// The privileged resource failed to load at first; mended, it comes back with its privilege.
	ASSERT_NE(Find("admin"), nullptr);
	EXPECT_TRUE(Find("admin")->IsFailed());
	// Mended manifest; the refresh below loads it again.
	Write("resources/admin/meta.xml", Meta("<script src='s.js' type='server' language='javascript'/>"));
	Refresh();
	ASSERT_NE(Find("admin"), nullptr);
	EXPECT_FALSE(Find("admin")->IsFailed());
	// The privilege comes from the configuration's resource list and is still applied after the
	// resource failed once and was reloaded.
	EXPECT_TRUE(Find("admin")->m_bPrivileged);
	EXPECT_FALSE(Find("keeper")->m_bPrivileged);
}

TEST_F(ResourceServer, RestartReadsTheResourceAgainFromDiskAndAnUnknownElementIsNamed)
{
	Write("resources/edit/meta.xml", "<meta>\n<script src='s.js' type='server' language='javascript'/>\n<scrpt src='x.js'/></meta>");
	Write("resources/edit/s.js", "server.setRule('version', 'one');");
	testing::internal::CaptureStdout();
	Start("<resource src='edit'/>");
	std::string strOutput = testing::internal::GetCapturedStdout();
	EXPECT_NE(strOutput.find("resource edit: meta.xml line 3: unknown element 'scrpt' is ignored"), std::string::npos) << strOutput;
	ASSERT_TRUE(Rule("version"));
	EXPECT_EQ(*Rule("version"), "one");
	// Edited script and manifest: a restart runs what is on disk now.
	Write("resources/edit/meta.xml", Meta("<script src='s.js' type='server' language='javascript'/><script src='t.js' type='server' language='javascript'/>"));
	Write("resources/edit/s.js", "server.setRule('version', 'two');");
	Write("resources/edit/t.js", "server.setRule('second', 'yes');");
	// The new s.js and the added t.js both run, so the restart read manifest and scripts again.
	Console("restart edit");
	ASSERT_TRUE(Find("edit")->IsRunning());
	EXPECT_EQ(*Rule("version"), "two");
	EXPECT_TRUE(Rule("second"));
	// A manifest broken since: the restart stops it and says why.
	Write("resources/edit/meta.xml", Meta("<script src='gone.js' type='server' language='javascript'/>"));
	// The restart's stop succeeds but its start fails on the new manifest, leaving the resource
	// stopped and marked failed.
	std::string strRestart = Console("restart edit");
	EXPECT_FALSE(Find("edit")->IsRunning());
	EXPECT_TRUE(Find("edit")->IsFailed());
	EXPECT_NE(strRestart.find("START: edit failed to load: meta.xml line 1: script 'gone.js' cannot be opened"), std::string::npos) << strRestart;
	// Mended, a refresh makes it startable again.
	Write("resources/edit/meta.xml", Meta("<script src='s.js' type='server' language='javascript'/>"));
	// A refresh clears the failure of a mended resource; start then works.
	Refresh();
	EXPECT_FALSE(Find("edit")->IsFailed());
	Console("start edit");
	EXPECT_TRUE(Find("edit")->IsRunning());
}

// The guard's preventDefault on OnResourceStart or OnResourceStop is how a start or stop is
// refused from a script.
TEST_F(ResourceServer, APreventedStartOrStopAndADependencyThatFailsAreReported)
{
	// A guard refuses to let "locked" start or stop; "needy" depends on "broken", whose script fails.
	Write("resources/guard/meta.xml", Meta("<script src='g.js' type='server' language='javascript'/>"));
	Write("resources/guard/g.js", "addEventHandler('OnResourceStart', function(e, r) { if (r.name == 'locked') e.preventDefault(); });"
								  "addEventHandler('OnResourceStop', function(e, r) { if (r.name == 'kept') e.preventDefault(); });");
	Write("resources/locked/meta.xml", Meta(""));
	Write("resources/kept/meta.xml", Meta(""));
	Write("resources/broken/meta.xml", Meta("<script src='b.js' type='server' language='javascript'/>"));
	Write("resources/broken/b.js", "throw new Error('broken on purpose');");
	Write("resources/needy/meta.xml", Meta("<dependency src='broken'/><script src='n.js' type='server' language='javascript'/>"));
	Write("resources/needy/n.js", "server.setRule('needy', 'ran');");
	// guard is listed first, so its handlers are in place when "kept" starts.
	Start("<resource src='guard'/><resource src='kept'/>");
	ASSERT_TRUE(Find("kept")->IsRunning());

	std::string strLocked = Console("start locked");
	EXPECT_FALSE(Find("locked")->IsRunning());
	EXPECT_NE(strLocked.find("Failed to start resource locked"), std::string::npos) << strLocked;

	std::string strKept = Console("stop kept");
	EXPECT_TRUE(Find("kept")->IsRunning()) << "the stop was prevented";
	EXPECT_NE(strKept.find("STOP: Resource kept failed to stop!"), std::string::npos) << strKept;

	// "needy" starts its dependency first. broken's script throws, so needy is not started and its
	// own script never runs.
	std::string strNeedy = Console("start needy");
	EXPECT_FALSE(Find("needy")->IsRunning());
	EXPECT_FALSE(Find("broken")->IsRunning());
	EXPECT_FALSE(Rule("needy")) << "nothing of a resource whose dependency failed runs";
	EXPECT_NE(strNeedy.find("START: Failed to start dependant resources for needy!"), std::string::npos) << strNeedy;
}

// A missing name and an unknown one give distinct messages.
TEST_F(ResourceServer, ConsoleCommandsReportUnknownAndMissingNames)
{
	Start();
	EXPECT_NE(Console("start").find("No resource specified!"), std::string::npos);
	EXPECT_NE(Console("stop nothing").find("Unable to find the resource nothing!"), std::string::npos);
	EXPECT_NE(Console("restart nothing").find("Unable to find the resource nothing!"), std::string::npos);
}

// A function exported by one resource and called from another, and what happens to it after its
// resource stops.
TEST_F(ResourceServer, ExportsReachOtherResourcesAndGoWithTheirResource)
{
	Write("resources/lib/meta.xml", Meta("<script src='lib.js' type='server' language='javascript'/>"));
	Write("resources/lib/lib.js", "exportFunction('twice', function(x) { return x * 2; });");
	Write("resources/user/meta.xml", Meta("<script src='user.js' type='server' language='javascript'/>"));
	Write("resources/user/user.js", "1;");
	Start("<resource src='lib'/><resource src='user'/>");
	EXPECT_TRUE(HoldsIn("user", "var lib = findResourceByName('lib'); var twice = lib.getExport('twice');",
		"twice(21) == 42 && lib.getExport('none') === null"));
	// A script's stop runs once the script has returned.
	EXPECT_TRUE(HoldsIn("user", "var asked = lib.stop();", "asked === true && lib.isStarted"));
	// The frame carries out the stop asked for above.
	m_pServer->RunFrame();
	EXPECT_FALSE(Find("lib")->IsRunning());
	// lib is the object kept from the first HoldsIn call; after the stop it reports not started
	// and has no exports.
	EXPECT_TRUE(HoldsIn("user", "", "!lib.isStarted && lib.getExport('twice') === null"));
	// A function taken before the stop is refused with a message, and nothing of the stopped resource runs.
	EXPECT_TRUE(HoldsIn("user", "var message = ''; try { twice(1); } catch (e) { message = String(e); }",
		"message.indexOf(\"the function's resource has stopped\") >= 0"));
}

// Resources packed as tar files beside the folders: a good one, one cut short and one whose
// members climb out. The resource is named after the file without ".tar".
TEST_F(ResourceServer, AResourceInAnArchiveRunsAndCannotWrite)
{
	// One ustar member, "meta.xml", then "s.js".
	auto header = [](const std::string& strName, size_t size) {
		// A ustar header: name at offset 0, mode at 100, size as 11 octal digits at 124, time at
		// 136, type '0' for a plain file at 156, and magic and version at 257 and 263.
		std::string block(512, '\0');
		block.replace(0, strName.size(), strName);
		block.replace(100, 7, "0000644");
		char szSize[13];
		snprintf(szSize, sizeof(szSize), "%011zo", size);
		block.replace(124, 11, szSize);
		block.replace(136, 11, "00000000000");
		block[156] = '0';
		block.replace(257, 6, std::string("ustar\0", 6));
		block.replace(263, 2, "00");
		// The checksum is the byte sum of the header with its own 8-byte field read as spaces. It
		// is written as six octal digits and a zero byte, and the eighth byte stays a space.
		block.replace(148, 8, "        ");
		unsigned sum = 0;
		for (unsigned char c : block)
			sum += c;
		char szSum[8];
		snprintf(szSum, sizeof(szSum), "%06o", sum);
		block.replace(148, 7, std::string(szSum, 6) + '\0');
		return block;
	};
	auto member = [&](const std::string& strName, const std::string& strContent) {
		std::string data = header(strName, strContent.size()) + strContent;
		// Content is padded up to a 512-byte boundary; 100 bytes of content make a 1024-byte
		// member.
		data.resize((data.size() + 511) / 512 * 512, '\0');
		return data;
	};
	std::string strMeta = Meta("<script src='s.js' type='server' language='javascript'/>");
	// Two zero blocks end the archive.
	Write("resources/packed.tar", member("meta.xml", strMeta) + member("s.js", "server.setRule('packed', 'ran');") + std::string(1024, '\0'));
	// 700 bytes: the header and part of meta.xml's content, with no end. This resource loads as
	// failed.
	Write("resources/cut.tar", member("meta.xml", strMeta).substr(0, 700));
	// Members that name places outside the archive are never reached through it.
	Write("resources/sly.tar", member("meta.xml", Meta("<script src='../../escape.js' type='server' language='javascript'/>")) +
								   member("../../escape.js", "server.setRule('escaped', 'yes');") + std::string(1024, '\0'));
	Start("<resource src='packed'/><resource src='cut'/><resource src='sly'/>");
	ASSERT_NE(Find("sly"), nullptr);
	EXPECT_TRUE(Find("sly")->IsFailed());
	EXPECT_FALSE(Rule("escaped"));
	ASSERT_TRUE(Find("packed") && Find("packed")->IsRunning());
	EXPECT_TRUE(Rule("packed"));
	ASSERT_NE(Find("cut"), nullptr);
	EXPECT_TRUE(Find("cut")->IsFailed());
	// A packed resource reads its own files but opens nothing for writing, and cannot reach
	// server.xml.
	EXPECT_TRUE(HoldsIn("packed", "", "openFile('s.js') !== null && createFile('new.txt') === null && openFile('s.js', true) === null && "
									  "openFile('server.xml') === null"));
}

}

namespace {

// An element belongs to the resource that made it. Setting its resource moves it to another, and a
// stop removes only the elements that resource then owns.
TEST_F(ResourceServer, AnElementKnowsItsResourceAndOneHandedOverOutlivesTheStop)
{
	Write("resources/maker/meta.xml", Meta("<script src='m.js' type='server' language='javascript'/>"));
	Write("resources/maker/m.js", "var kept = gta.createVehicle(90, new Vec3(0, 0, 0)); var gone = gta.createVehicle(91, new Vec3(0, 0, 0));");
	Write("resources/keeper/meta.xml", Meta("<script src='k.js' type='server' language='javascript'/>"));
	Write("resources/keeper/k.js", "1;");
	Start("<resource src='maker'/><resource src='keeper'/>");
	EXPECT_TRUE(HoldsIn("maker", "", "kept.resource == thisResource && gone.resource.name == 'maker'"));
	// The vehicle in kept now belongs to "keeper".
	EXPECT_TRUE(HoldsIn("maker", "kept.resource = findResourceByName('keeper');", "kept.resource.name == 'keeper'"));
	// A number is not a resource: the assignment throws, so HoldsIn returns false.
	EXPECT_FALSE(HoldsIn("maker", "kept.resource = 5;", "true"));
	Console("stop maker");
	// Stopping "maker" removes "gone", its own; the vehicle handed over stays.
	EXPECT_EQ(m_pServer->GetElementManager()->GetCount(), 1u);
	// keeper's stop takes the handed-over vehicle.
	Console("stop keeper");
	EXPECT_EQ(m_pServer->GetElementManager()->GetCount(), 0u);
}

}

namespace {

TEST_F(ResourceServer, ALuaFunctionOfAStoppedResourceIsRefused)
{
	Write("resources/libl/meta.xml", Meta("<script src='lib.lua' type='server' language='lua'/>"));
	Write("resources/libl/lib.lua", "exportFunction('half', function(x) server.setRule('ran', 'yes') return x / 2 end)");
	Write("resources/userl/meta.xml", Meta("<script src='user.lua' type='server' language='lua'/>"));
	Write("resources/userl/user.lua",
		"local half = findResourceByName('libl'):getExport('half')\n"
		"server.setRule('before', tostring(half(8)))\n"
		"addCommandHandler('later', function() local ok, err = pcall(half, 1) server.setRule('after', tostring(ok) .. ' ' .. tostring(err)) end)\n");
	Start("<resource src='libl'/><resource src='userl'/>");
	ASSERT_TRUE(Rule("before"));
	// Lua's / gives a float, so 8 / 2 prints as "4.0".
	EXPECT_EQ(*Rule("before"), "4.0");
	Console("stop libl");
	// Reset to "no", so a call that reached the stopped function's body would show as "yes".
	m_pServer->SetRule("ran", "no");
	Console("later");
	ASSERT_TRUE(Rule("after"));
	// pcall returns false with the refusal's message.
	EXPECT_NE(Rule("after")->find("false"), std::string::npos) << *Rule("after");
	EXPECT_NE(Rule("after")->find("the function's resource has stopped"), std::string::npos) << *Rule("after");
	EXPECT_EQ(*Rule("ran"), "no");
}

}

namespace {

// The URL is made from the client file's hash, so it stays the same when the file's content
// changes.
TEST_F(ResourceServer, ARestartedResourceServesItsNewFileAtOnceAndAStoppedOneNone)
{
	Write("resources/pics/meta.xml", Meta("<file src='a.png' type='client'/>"));
	Write("resources/pics/a.png", "first");
	Start("<resource src='pics'/>");
	ASSERT_EQ(Find("pics")->GetClientFiles().size(), 1u);
	std::string strPath = "/resources/pics/" + Find("pics")->GetClientFiles()[0].m_strHash;
	uint16_t usHttpPort = static_cast<uint16_t>(m_iHttpPort);
	TestClient::HttpClient http;
	// The second answer comes from the copy in memory.
	EXPECT_EQ(http.Get(usHttpPort, strPath).m_strBody, "first");
	EXPECT_EQ(http.Get(usHttpPort, strPath).m_strBody, "first");
	Write("resources/pics/a.png", "second");
	Console("restart pics");
	// The restart publishes the new content at once, at the same path.
	EXPECT_EQ(http.Get(usHttpPort, strPath).m_strBody, "second");
	Console("stop pics");
	// A stopped resource's files are no longer served, and its published copy is deleted.
	EXPECT_EQ(http.Get(usHttpPort, strPath).m_lStatus, 404);
	struct stat st;
	EXPECT_NE(stat((m_strRoot + "/htdocs" + strPath).c_str(), &st), 0) << "the published copy is gone";
	Console("start pics");
	// Started again, the file is served again.
	EXPECT_EQ(http.Get(usHttpPort, strPath).m_strBody, "second");
}

TEST_F(ResourceServer, AClientFileThatCannotBePublishedIsReportedAndTheResourceStillRuns)
{
	Write("resources/pics/meta.xml", Meta("<file src='a.png' type='client'/>"));
	Write("resources/pics/a.png", "png");
	// A file where the folder of published copies should be.
	Write("htdocs", "not a folder");
	testing::internal::CaptureStdout();
	Start("<resource src='pics'/>");
	std::string strOutput = testing::internal::GetCapturedStdout();
	EXPECT_NE(strOutput.find("Unable to publish file a.png of resource pics"), std::string::npos) << strOutput;
	ASSERT_NE(Find("pics"), nullptr);
	// The publishing failure is reported, and the resource runs anyway.
	EXPECT_TRUE(Find("pics")->IsRunning());
}

}

namespace {

// Constants come from built-in tables and from the game's enum header read from the server folder.
// That header is written here with Windows line ends and trailing commas.
TEST_F(ResourceServer, ScriptsInBothEnginesSeeTheConstantsAndTheGamesHeader)
{
	Write("GTAInterface/GTAIIIEnums.h", "#pragma once\r\nenum eWeather : int32_t\r\n{\r\n\tWEATHER_SUNNY,\r\n\tWEATHER_CLOUDY,\r\n};\r\n");
	Write("resources/consts/meta.xml", Meta("<script src='c.js' type='server' language='javascript'/><script src='c.lua' type='server' language='lua'/>"));
	Write("resources/consts/c.js", "1;");
	Write("resources/consts/c.lua",
		"server.setRule('lua', table.concat({KEYSTATE_DOWN, SDL_SCANCODE_A, SDLK_a, SDLK_F1, COLOUR_WHITE, INVALID_NETWORK_ID, "
		"ELEMENT_VEHICLE, GAME_GTA_IV_EFLC, WEATHER_CLOUDY, SEEK_END, LOGTYPE_WARN, KMOD_GUI, SDL_NUM_SCANCODES, thisResource.name, "
		"tostring(getmetatable(_G)), tostring(undefinedName)}, ','))");
	Start("<resource src='consts'/>");
	ASSERT_TRUE(Rule("lua"));
	// The values appear in the order of the Lua table above, then the resource's name. The last
	// two show that the global table's metatable reads as false and that an unknown global gives
	// nil rather than an error.
	EXPECT_EQ(*Rule("lua"), "1,4,97,1073741882,4294967295,-1,142,5,1,2,4,3072,512,consts,false,nil");
	EXPECT_TRUE(HoldsIn("consts", "",
		"KEYSTATE_DOWN === 1 && SDL_SCANCODE_AUDIOFASTFORWARD === 286 && SDLK_SLEEP === 1073742106 && COLOUR_WHITE === 4294967295 && "
		"COLOUR_SKYBLUE === 0xFF66CCFF && CHAT_TYPE_DEBUG === 3 && ELEMENT_PICKUP === 4098 && WEATHER_SUNNY === 0 && typeof SDLK_APP1 === 'undefined'"));
	// Constants cannot be changed by a script.
	EXPECT_TRUE(HoldsIn("consts", "KEYSTATE_DOWN = 7;", "KEYSTATE_DOWN === 1"));
}

TEST_F(ResourceServer, AHeaderThatDoesNotParseIsReportedAndTheServerGoesOn)
{
	// The second enum has a base type the reader rejects. The first enum, above it, is still
	// defined.
	Write("GTAInterface/GTAIIIEnums.h", "enum eFirst { FIRST_A, };\nenum eBad : double { BAD_A, };\n");
	Write("resources/consts/meta.xml", Meta("<script src='c.js' type='server' language='javascript'/>"));
	Write("resources/consts/c.js", "1;");
	testing::internal::CaptureStdout();
	Start("<resource src='consts'/>");
	std::string strOutput = testing::internal::GetCapturedStdout();
	// The error names the header and the line, 2, in parentheses.
	EXPECT_NE(strOutput.find("GTAIIIEnums.h(2): unexpected identifier 'double'"), std::string::npos) << strOutput;
	EXPECT_TRUE(HoldsIn("consts", "", "FIRST_A === 0 && typeof BAD_A === 'undefined'"));
}

}

namespace {

// filler fills the element table until a creation throws, then the map tries to add one more
// vehicle.
TEST_F(ResourceServer, AMapMeetingAFullElementTableSaysSoAndTheResourceRuns)
{
	Write("resources/filler/meta.xml", Meta("<script src='f.js' type='server' language='javascript'/>"));
	Write("resources/filler/f.js",
		"var made = 0, refused = '';"
		"for (var i = 0; i < 20000 && !refused; i++) { try { gta.createBuilding(1, new Vec3(0, 0, 0)); made++; } catch (e) { refused = String(e); } }");
	Write("resources/world/meta.xml", Meta("<map src='w.map' type='server'/>"));
	Write("resources/world/w.map", "<map><vehicle model='90'/></map>");
	Start("<resource src='filler'/>");
	// 16384 buildings are made before the first refusal.
	EXPECT_TRUE(HoldsIn("filler", "", "made == 16384 && refused.indexOf('Failed to create building') >= 0"));
	std::string strOutput = Console("start world");
	EXPECT_NE(strOutput.find("A map element (vehicle) could not be registered"), std::string::npos) << strOutput;
	// The map's refused vehicle is reported, and "world" still runs.
	EXPECT_TRUE(Find("world")->IsRunning());
	Console("stop filler");
	// After filler's stop the table is empty, so the map's vehicle was never registered.
	EXPECT_EQ(m_pServer->GetElementManager()->GetCount(), 0u);
}

}

#include "../Scripting/TinyHTTPServer.h"

namespace {

// Two resources each start a httpGet and a httpRequest to a local test server, four requests in
// all before any frame runs.
TEST_F(ResourceServer, AStoppedResourcesWebRequestsNeverCallBack)
{
	CTinyHTTPServer web;
	for (const char* szName : {"asker", "keeper"})
	{
		Write(std::string("resources/") + szName + "/meta.xml", Meta("<script src='s.js' type='server' language='javascript'/>"));
		Write(std::string("resources/") + szName + "/s.js", "httpGet('" + web.URL("/hello") + "', '', function(data) {}, function(code) { server.setRule('" +
			szName + "', 'answered ' + code); });"
			"httpRequest('" + web.URL("/hello") + "', null, function(r, e) { server.setRule('" + szName + "-request', 'answered ' + (r ? r.status : e)); });");
	}
	Start("<resource src='asker'/><resource src='keeper'/>");
	ASSERT_EQ(m_pServer->GetHTTPMgr()->GetCount(), 4u);
	// Stopped before the main loop has sent a byte of its requests: the requests go with it.
	std::string strOutput = Console("stop asker");
	EXPECT_EQ(m_pServer->GetHTTPMgr()->GetCount(), 2u);
	testing::internal::CaptureStdout();
	// Captured while keeper's answers arrive, to show no message about a stopped resource's
	// callback appears.
	bool bKeeperAnswered = PumpUntil([&] { return Rule("keeper") != nullptr && Rule("keeper-request") != nullptr; });
	strOutput = testing::internal::GetCapturedStdout();
	ASSERT_TRUE(bKeeperAnswered);
	EXPECT_EQ(strOutput.find("stopped resource"), std::string::npos) << strOutput;
	// More frames, giving any leftover asker callback time to run; none do.
	for (int i = 0; i < 50; ++i)
		m_pServer->RunFrame();
	EXPECT_EQ(Rule("asker"), nullptr);
	EXPECT_EQ(Rule("asker-request"), nullptr);
	EXPECT_EQ(*Rule("keeper-request"), "answered 200");
}

// The watcher makes a vehicle whenever an element is destroyed and tries to parent it to the dying
// element. Accepted, each destruction would start the next.
TEST_F(ResourceServer, AChildGivenToAnElementBeingDestroyedIsRefused)
{
	// Each destruction would make a child of the dying element, destroyed in turn, for ever.
	Write("resources/watcher/meta.xml", Meta("<script src='s.lua' type='server' language='lua'/>"));
	Write("resources/watcher/s.lua",
		"addEventHandler('OnElementDestroy', function(event, element)\n"
		"  local v = gta.createVehicle(90, Vec3(0, 0, 0))\n"
		"  local ok, message = pcall(function() v.parent = element end)\n"
		"  server.setRule('refused', ok and 'no' or tostring(message))\n"
		"end)");
	Write("resources/victim/meta.xml", Meta("<script src='s.js' type='server' language='javascript'/>"));
	Write("resources/victim/s.js", "gta.createVehicle(90, new Vec3(0, 0, 0));");
	Start("<resource src='watcher'/><resource src='victim'/>");
	ASSERT_TRUE(Find("victim")->IsRunning());
	// Counted while victim's one vehicle is in the table.
	size_t before = m_pServer->GetElementManager()->GetCount();
	Console("stop victim");
	EXPECT_FALSE(Find("victim")->IsRunning());
	ASSERT_NE(Rule("refused"), nullptr);
	EXPECT_NE(Rule("refused")->find("the parent is being destroyed"), std::string::npos) << *Rule("refused");
	// The victim's car went; the watcher's one new car stays, with no parent.
	EXPECT_EQ(m_pServer->GetElementManager()->GetCount(), before);
}

// The Lua script keeps every handle and the JavaScript one drops them, against the per-resource
// cap on open files.
TEST_F(ResourceServer, AResourceHoldsAtMostItsShareOfOpenFiles)
{
	Write("resources/files/meta.xml", Meta("<script src='s.lua' type='server' language='lua'/><script src='s.js' type='server' language='javascript'/>"));
	Write("resources/files/f.txt", "hello");
	// Kept open: refused past the cap with a message, and open again once let go.
	Write("resources/files/s.lua",
		"kept = {}\n"
		"local ok, message\n"
		"for i = 1, 1000 do ok, message = pcall(openFile, 'f.txt') if not ok then break end kept[i] = message end\n"
		"server.setRule('kept', tostring(#kept) .. ' ' .. tostring(message))\n"
		"kept = nil collectgarbage()\n"
		"server.setRule('again', tostring(openFile('f.txt') ~= nil))");
	// Dropped without closing: collected when the cap is reached, so a thousand opens succeed.
	Write("resources/files/s.js", "var opened = 0; for (var i = 0; i < 1000; ++i) if (openFile('f.txt')) ++opened; server.setRule('dropped', String(opened));");
	Start("<resource src='files'/>");
	ASSERT_NE(Rule("kept"), nullptr);
	// README: a resource's scripts hold at most 256 files open at once.
	EXPECT_EQ(Rule("kept")->find("256 "), 0u) << *Rule("kept");
	EXPECT_NE(Rule("kept")->find("too many open files"), std::string::npos) << *Rule("kept");
	ASSERT_NE(Rule("again"), nullptr);
	// Once the kept handles were collected, the file opens again.
	EXPECT_EQ(*Rule("again"), "true");
	ASSERT_NE(Rule("dropped"), nullptr);
	// All 1000 opens succeed, since dropped handles are collected when the cap is reached.
	EXPECT_EQ(*Rule("dropped"), "1000");
}

// The script collects each limit's message or "set". 'outcomes' is set first, so it already exists
// when the table is full and the last write only changes it.
TEST_F(ResourceServer, ScriptsCannotMakeTheRulesHoldMoreThanABrowserIsShown)
{
	Write("resources/rules/meta.xml", Meta("<script src='s.js' type='server' language='javascript'/>"));
	Write("resources/rules/s.js",
		"server.setRule('outcomes', '');"
		"function refusal(f) { try { f(); return 'set'; } catch (e) { return String(e); } }"
		"var outcomes = [refusal(function() { server.setRule('long', 'x'.repeat(4097)); }),"
		"  refusal(function() { server.setRule('n'.repeat(256), 'x'); }), refusal(function() { server.setRule('', 'x'); }),"
		"  refusal(function() { server.setRule('fits', 'x'.repeat(4096)); })];"
		"var made = 0; try { for (var i = 0; i < 2000; ++i) { server.setRule('r' + i, 'v'); ++made; } } catch (e) { outcomes.push(String(e)); }"
		"server.setRule('fits', 'changed');"
		"server.setRule('outcomes', outcomes.join('|') + '|' + made);");
	Start("<resource src='rules'/>");
	ASSERT_NE(Rule("outcomes"), nullptr);
	const std::string& strOutcomes = *Rule("outcomes");
	// A 4097-byte value and a 256-byte or empty name are refused; 4096 bytes is the largest value.
	EXPECT_NE(strOutcomes.find("rule values are at most 4096 bytes"), std::string::npos) << strOutcomes;
	EXPECT_NE(strOutcomes.find("rule names are 1 to 255 bytes"), std::string::npos) << strOutcomes;
	// "|set|" is the fourth outcome, the 4096-byte value.
	EXPECT_NE(strOutcomes.find("|set|"), std::string::npos) << strOutcomes;
	EXPECT_NE(strOutcomes.find("there are 1024 rules already"), std::string::npos) << strOutcomes;
	// The loop stops when the table reaches 1024, counting the rules made before it.
	EXPECT_EQ(m_pServer->GetRules().size(), 1024u);
	EXPECT_EQ(Rule("long"), nullptr);
	// A rule that exists may still change when the table is full.
	ASSERT_NE(Rule("fits"), nullptr);
	EXPECT_EQ(*Rule("fits"), "changed");
}

// Promise callbacks run after the script and still act for "later": thisResource is set and file
// access goes to its folder.
TEST_F(ResourceServer, APromiseJobKnowsItsResource)
{
	Write("resources/later/meta.xml", Meta("<script src='s.js' type='server' language='javascript'/>"));
	Write("resources/later/s.js",
		"Promise.resolve().then(function() { server.setRule('job', thisResource ? thisResource.name : 'none'); });"
		"Promise.resolve().then(function() { return openFile('s.js') !== null; }).then(function(opened) { server.setRule('opened', String(opened)); });");
	Start("<resource src='later'/>");
	ASSERT_NE(Rule("job"), nullptr);
	EXPECT_EQ(*Rule("job"), "later");
	ASSERT_NE(Rule("opened"), nullptr);
	EXPECT_EQ(*Rule("opened"), "true");
}

// Arrays nest 32 deep at most, both ways and in every language: a value with 33 levels is refused
// whole with one message, whether a script hands it to native code or native code to a script.
class NestingInEveryLanguage : public ResourceServer, public testing::WithParamInterface<const char*>
{
};

// Each language's script calls three natives. deepValue returns a nested value, callWith passes
// one to a script function, and takeValue counts the depth of a value passed in.
TEST_P(NestingInEveryLanguage, StopsAtTheSameDepthWithTheSameMessage)
{
	struct tLanguage
	{
		const char* m_szName;
		const char* m_szFile;
		const char* m_szScript;
	};
	// Each script checks what reached it at 32 levels, and asks for 33 in three ways; rules name the outcomes.
	const tLanguage rgLanguages[] = {
		{"javascript", "s.js",
			"function nest(n) { var v = 1; for (var i = 0; i < n; ++i) v = [v]; return v; }"
			"function depth(v) { var d = 0; while (Array.isArray(v)) { v = v[0]; ++d; } return d; }"
			"server.setRule('made32', String(depth(deepValue(32))));"
			"callWith(function(v) { server.setRule('given32', String(depth(v))); }, 32);"
			"server.setRule('took32', String(takeValue(nest(32))));"
			"try { deepValue(33); server.setRule('made33', 'arrived'); } catch (e) { server.setRule('made33', 'refused'); }"
			"callWith(function(v) { server.setRule('given33', 'arrived'); }, 33);"
			"try { takeValue(nest(33)); server.setRule('took33', 'arrived'); } catch (e) { server.setRule('took33', 'refused'); }"},
		{"lua", "s.lua",
			"local function nest(n) local v = 1; for i = 1, n do v = {v} end return v end "
			"local function depth(v) local d = 0; while type(v) == 'table' do v = v[1]; d = d + 1 end return d end "
			"server.setRule('made32', tostring(depth(deepValue(32)))) "
			"callWith(function(v) server.setRule('given32', tostring(depth(v))) end, 32) "
			"server.setRule('took32', tostring(math.floor(takeValue(nest(32))))) "
			"server.setRule('made33', pcall(deepValue, 33) and 'arrived' or 'refused') "
			"callWith(function(v) server.setRule('given33', 'arrived') end, 33) "
			"server.setRule('took33', pcall(takeValue, nest(33)) and 'arrived' or 'refused')"},
		{"squirrel", "s.nut",
			"function nest(n) { local v = 1; for (local i = 0; i < n; ++i) v = [v]; return v; }"
			"function depth(v) { local d = 0; while (typeof v == \"array\") { v = v[0]; ++d; } return d; }"
			"server.setRule(\"made32\", depth(deepValue(32)).tostring());"
			"callWith(function(v) { server.setRule(\"given32\", depth(v).tostring()); }, 32);"
			"server.setRule(\"took32\", takeValue(nest(32)).tostring());"
			"try { deepValue(33); server.setRule(\"made33\", \"arrived\"); } catch (e) { server.setRule(\"made33\", \"refused\"); }"
			"callWith(function(v) { server.setRule(\"given33\", \"arrived\"); }, 33);"
			"try { takeValue(nest(33)); server.setRule(\"took33\", \"arrived\"); } catch (e) { server.setRule(\"took33\", \"refused\"); }"},
	};
	// The script for the language named by the test's parameter.
	const tLanguage* pLanguage = nullptr;
	for (const tLanguage& language : rgLanguages)
		if (std::string(language.m_szName) == GetParam())
			pLanguage = &language;
	ASSERT_NE(pLanguage, nullptr);
	Write("resources/deep/meta.xml",
		Meta(std::string("<script src='") + pLanguage->m_szFile + "' type='server' language='" + pLanguage->m_szName + "'/>"));
	Write(std::string("resources/deep/") + pLanguage->m_szFile, pLanguage->m_szScript);

	// Natives that make nested values, as a module or the server's own code might.
	auto nest = [](int32_t iLevels) {
		CArgument* pValue = new CArgumentInteger(1);
		for (int32_t i = 0; i < iLevels; ++i)
		{
			CArgumentArray* pArray = new CArgumentArray();
			pArray->AddAndOwn(pValue);
			pValue = pArray;
		}
		return pValue;
	};
	// MakeServer is called directly so these natives exist before StartServer starts "deep".
	ReflectedNamespace* pGlobal = MakeServer(m_strRoot.c_str())->GetScripting()->GetGlobal();
	// The natives are captureless lambdas turned into function pointers and cannot capture nest.
	// They reach it through this static, which points at the local lambda and is used only while
	// this test runs.
	static decltype(nest)* s_pNest = &nest;
	pGlobal->RegisterFunction("deepValue", "i", [](CNativeState* pState, int32_t, void*) {
		int32_t iLevels = 0;
		if (!pState->CheckNumber(0, &iLevels))
			return false;
		pState->m_RVal.AddAndOwn((*s_pNest)(iLevels));
		return true;
	});
	pGlobal->RegisterFunction("callWith", "ci", [](CNativeState* pState, int32_t, void*) {
		CFunction* pFunction = pState->CheckFunction(0);
		int32_t iLevels = 0;
		if (!pFunction || !pState->CheckNumber(1, &iLevels))
			return false;
		Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
		pArguments->AddAndOwn((*s_pNest)(iLevels));
		pFunction->Call(pArguments, nullptr);
		return true;
	});
	pGlobal->RegisterFunction("takeValue", "*", [](CNativeState* pState, int32_t, void*) {
		int32_t iLevels = 0;
		// Counts levels by following the first element of each array: [[1]] gives 2.
		for (const CArgument* pValue = pState->GetArgument(0); pValue && pValue->IsArray(); ++iLevels)
			pValue = static_cast<const CArgumentArray*>(pValue)->GetAt(0);
		pState->ReturnNumber(iLevels);
		return true;
	});
	std::string strOutput;
	// The server's output is collected in strOutput, since the refusal messages are checked there.
	ASSERT_TRUE(StartServer("<httpport>" + std::to_string(TestClient::ServerProcess::FindFreeTcpPort()) +
		"</httpport><bindip>127.0.0.1</bindip><resources><resource src='deep'/></resources>", &strOutput)) << strOutput;
	ASSERT_TRUE(Find("deep")->IsRunning()) << strOutput;
	for (const char* szRule : {"made32", "given32", "took32"})
	{
		ASSERT_NE(Rule(szRule), nullptr) << szRule << "\n" << strOutput;
		EXPECT_EQ(*Rule(szRule), "32") << szRule;
	}
	for (const char* szRule : {"made33", "took33"})
	{
		ASSERT_NE(Rule(szRule), nullptr) << szRule << "\n" << strOutput;
		EXPECT_EQ(*Rule(szRule), "refused") << szRule;
	}
	// The 33-level value was refused before the script function was called.
	EXPECT_EQ(Rule("given33"), nullptr) << "the handler never ran";
	size_t messages = 0;
	// Counts occurrences of the message; at least one is required.
	for (size_t at = strOutput.find("value nested deeper than 32 levels"); at != std::string::npos;
		 at = strOutput.find("value nested deeper than 32 levels", at + 1))
		++messages;
	EXPECT_GE(messages, 1u) << strOutput;
}

INSTANTIATE_TEST_SUITE_P(Languages, NestingInEveryLanguage, testing::Values("javascript", "lua", "squirrel"));

// Functions of two engines that hold each other until the server goes, a cycle no engine's
// collector can break: whichever engine goes first, every hold of one engine on the other is
// given up while both still exist.
struct tHoldCase
{
	const char* m_szOwner;
	const char* m_szHolder;
};

class HeldAcrossEngines : public ResourceServer, public testing::WithParamInterface<tHoldCase>
{
};

// "user" keeps a function from "back" and "back" keeps g from "user", a cycle across two engines.
// The server is destroyed inside the test body.
TEST_P(HeldAcrossEngines, UntilTheServerGoesIsReleasedSafely)
{
	struct tLanguage
	{
		const char* m_szName;
		const char* m_szFile;
		// Exports g, which keeps the function it is given and calls it.
		const char* m_szKeep;
		// Gives g a function that holds g.
		const char* m_szGive;
	};
	const tLanguage rgLanguages[] = {
		{"javascript", "s.js", "var kept = {}; exportFunction('g', function(h) { kept.h = h; return h(21); });",
			"var g = findResourceByName('user').getExport('g');"
			"server.setRule('held', String(g(function(x) { return g ? x * 2 : 0; })));"},
		{"lua", "s.lua", "local kept = {}; exportFunction('g', function(h) kept.h = h; return h(21) end)",
			"local g = findResourceByName('user'):getExport('g');"
			"server.setRule('held', tostring(math.floor(g(function(x) if g then return x * 2 end return 0 end))))"},
		{"squirrel", "s.nut", "local kept = {}; exportFunction(\"g\", function(h) { kept.h <- h; return h(21); });",
			"local g = findResourceByName(\"user\").getExport(\"g\");"
			"server.setRule(\"held\", g(function(x) { return g ? x * 2 : 0; }).tointeger().tostring());"},
	};
	// An unknown name falls back to the first entry, JavaScript.
	auto language = [&](const char* szName) {
		for (const tLanguage& entry : rgLanguages)
			if (std::string(entry.m_szName) == szName)
				return entry;
		return rgLanguages[0];
	};
	tLanguage owner = language(GetParam().m_szOwner), holder = language(GetParam().m_szHolder);
	auto resource = [&](const char* szName, const tLanguage& lang, const char* szText) {
		Write(std::string("resources/") + szName + "/meta.xml",
			Meta(std::string("<script src='") + lang.m_szFile + "' type='server' language='" + lang.m_szName + "'/>"));
		Write(std::string("resources/") + szName + "/" + lang.m_szFile, szText);
	};
	// The holder's language runs "user", which exports g; the owner's language runs "back", which
	// calls it.
	resource("user", holder, holder.m_szKeep);
	resource("back", owner, owner.m_szGive);
	Start("<resource src='user'/><resource src='back'/>");
	ASSERT_TRUE(Find("back")->IsRunning());
	ASSERT_NE(Rule("held"), nullptr);
	// g called the given function with 21, which doubled it.
	EXPECT_EQ(*Rule("held"), "42");
	// The sanitizers see any use of an engine after it went.
	m_pServer.reset();
}

// Every ordered pair of two different languages, six in all.
INSTANTIATE_TEST_SUITE_P(Pairs, HeldAcrossEngines,
	testing::Values(tHoldCase{"javascript", "lua"}, tHoldCase{"javascript", "squirrel"}, tHoldCase{"lua", "javascript"},
		tHoldCase{"lua", "squirrel"}, tHoldCase{"squirrel", "javascript"}, tHoldCase{"squirrel", "lua"}),
	[](const testing::TestParamInfo<tHoldCase>& info) { return std::string(info.param.m_szOwner) + "_to_" + info.param.m_szHolder; });

}

// Event and command names are compared without case across resources. A console command reports
// that it was typed at the console. A stopped resource's event type goes with it.
TEST_F(ResourceServer, TakenCommandAndEventNamesAreRefusedNamingBothResourcesAndAStoppedResourcesEventsGo)
{
	const char* szMeta = "<meta><script src='s.js' type='server' language='javascript'/></meta>";
	Write("resources/first/meta.xml", szMeta);
	Write("resources/first/s.js",
		"addEvent('OnLap', 1);"
		"addCommandHandler('lap', function(command, text, client, fromConsole) { server.setRule('lap', String(fromConsole)); });");
	Write("resources/second/meta.xml", szMeta);
	Write("resources/second/s.js",
		"server.setRule('second event', String(addEvent('onlap', 2)));"
		"server.setRule('second command', String(addCommandHandler('LAP', function() {})));");
	Start("<resource src='first'/>");
	std::string strOutput = Console("start second");
	// Both refused, since 'onlap' and 'LAP' match first's names apart from case.
	EXPECT_EQ(*Rule("second event"), "false");
	EXPECT_EQ(*Rule("second command"), "false");
	EXPECT_NE(strOutput.find("addEvent: Event 'onlap' already exists (added by resource first; addEvent in resource second, s.js:1)"),
		std::string::npos)
		<< strOutput;
	EXPECT_NE(strOutput.find("addCommandHandler: the command 'LAP' of resource second is taken by resource first (resource second, s.js:1)"),
		std::string::npos)
		<< strOutput;
	// Typed at the console, so the handler's fourth argument is true.
	Console("lap");
	ASSERT_NE(Rule("lap"), nullptr);
	EXPECT_EQ(*Rule("lap"), "true") << "typed at the console";

	// The event type goes with the resource that added it.
	Console("stop first");
	// With first stopped, second's restart adds the event and the command.
	Console("restart second");
	EXPECT_EQ(*Rule("second event"), "true");
	EXPECT_EQ(*Rule("second command"), "true");
}

namespace {

// One script per language, each call on the same line in all three: a warning a call causes
// names the resource, the file as meta.xml has it and the line of the call (inside a function
// for triggerEvent, so the innermost frame is the one named).
struct tLocationCase
{
	const char* m_szLanguage;
	const char* m_szFile;
	const char* m_szScript;
};

class WarningsNameTheCall : public ResourceServer, public testing::WithParamInterface<tLocationCase>
{
};

}

TEST_P(WarningsNameTheCall, WithResourceFileAndLine)
{
	const tLocationCase& c = GetParam();
	Write("resources/[group]/loc/meta.xml", Meta(std::string("<script src='") + c.m_szFile + "' type='server' language='" + c.m_szLanguage + "'/>"));
	Write(std::string("resources/[group]/loc/") + c.m_szFile, c.m_szScript);
	Start();
	std::string strOutput = Console("start loc");
	ASSERT_TRUE(Find("loc")->IsRunning()) << strOutput;
	std::string strFile = c.m_szFile;
	const std::string rgExpected[] = {
		"AddEventHandler: Event 'OnNowhere' doesn't exist (resource loc, " + strFile + ":2)",
		"TriggerWithEvent: Event 'OnLoc' triggered with 1 arguments but requires 2 arguments (triggerEvent in resource loc, " + strFile + ":4)",
		"addEvent: Event 'OnLoc' already exists (added by resource loc; addEvent in resource loc, " + strFile + ":7)",
		"addCommandHandler: the command 'start' of resource loc is taken by the server (resource loc, " + strFile + ":8)",
		"Trigger: Event 'OnServerStart' used with 'preventDefault' but not registered that way (triggerEvent in resource loc, " + strFile + ":9)",
	};
	for (const std::string& strExpected : rgExpected)
		EXPECT_NE(strOutput.find(strExpected), std::string::npos) << strExpected << "\n" << strOutput;
}

INSTANTIATE_TEST_SUITE_P(Languages, WarningsNameTheCall,
	testing::Values(tLocationCase{"javascript", "w.js",
						"addEvent('OnLoc', 2);\n"
						"addEventHandler('OnNowhere', function() {});\n"
						"function fire() {\n"
						"  triggerEvent('OnLoc', null, 1);\n"
						"}\n"
						"fire();\n"
						"addEvent('OnLoc', 1);\n"
						"addCommandHandler('start', function() {});\n"
						"triggerEvent('OnServerStart');\n"},
		tLocationCase{"lua", "w.lua",
			"addEvent('OnLoc', 2)\n"
			"addEventHandler('OnNowhere', function() end)\n"
			"local function fire()\n"
			"  triggerEvent('OnLoc', nil, 1)\n"
			"end\n"
			"fire()\n"
			"addEvent('OnLoc', 1)\n"
			"addCommandHandler('start', function() end)\n"
			"triggerEvent('OnServerStart')\n"},
		tLocationCase{"squirrel", "w.nut",
			"addEvent(\"OnLoc\", 2);\n"
			"addEventHandler(\"OnNowhere\", function() {});\n"
			"function fire() {\n"
			"  triggerEvent(\"OnLoc\", null, 1);\n"
			"}\n"
			"fire();\n"
			"addEvent(\"OnLoc\", 1);\n"
			"addCommandHandler(\"start\", function() {});\n"
			"triggerEvent(\"OnServerStart\");\n"}),
	[](const testing::TestParamInfo<tLocationCase>& info) { return std::string(info.param.m_szLanguage); });
