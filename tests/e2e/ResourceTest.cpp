// Resources in the real server binary, driven from its console, seen by a game client.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>

#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/HttpClient.h"
#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace TestClient;

namespace {

// Fixture: each test gets a fresh working folder with a copy of the binary, a server.xml with no
// resource list so nothing runs until the console starts it, a resource 'mode' holding JavaScript
// and Lua server scripts, a client script, a map and a client file, and an empty resource 'other'.
class Resources : public testing::Test
{
protected:
	void SetUp() override
	{
		// A copy of the program in the working folder: resources/ and htdocs/ are beside it.
		m_strBinary = m_Server.GetWorkDir() + "/Server";
		ASSERT_EQ(system(("cp '" + ServerProcess::DefaultBinary() + "' '" + m_strBinary + "'").c_str()), 0);
		m_Server.WriteFile("server.xml", "<server><rule name='secret' value='kept-private'/></server>");
		m_Server.WriteFile("resources/mode/meta.xml",
			"<meta><script src='server.js' type='server' language='javascript'/>"
			"<script src='server.lua' type='server' language='lua'/>"
			"<script src='hud.js' type='client' language='javascript'/>"
			"<map src='cars.map' type='server'/>"
			"<file src='skin.txd' type='client'/></meta>");
		// The second chat handler tries two paths to server.xml, a file in the sibling resource
		// 'other', and then its own map; join puts the four results on one comma-separated line
		// and writes null or undefined as nothing.
		m_Server.WriteFile("resources/mode/server.js",
			"addEventHandler('OnPlayerJoined', function(event, client) { spawnPlayer(client, new Vec3(0, 0, 3)); });"
			"addEventHandler('OnPlayerChat', function(event, client, text) { if (text == 'count') message('handled'); });"
			"addEventHandler('OnPlayerChat', function(event, client, text) {"
			"  if (text == 'escape') message('read: ' + [openFile('../../server.xml'), openFile('/server.xml'), createFile('../other/x.js'),"
			"    openFile('cars.map', true) !== null].join(','));"
			"});");
		m_Server.WriteFile("resources/mode/server.lua",
			"addEventHandler('OnPlayerChat', function(event, client, text) if text == 'lua' then message('lua heard') end end)");
		m_Server.WriteFile("resources/mode/hud.js", "drawHud();");
		m_Server.WriteFile("resources/mode/cars.map", "<map><vehicle model='90' x='5' y='0' z='3' angle='0'/></map>");
		m_Server.WriteFile("resources/mode/skin.txd", "texture bytes");
		m_Server.WriteFile("resources/other/meta.xml", "<meta/>");
		m_usPort = static_cast<uint16_t>(ServerProcess::FindFreeUdpPort());
		ASSERT_TRUE(m_Server.Start(m_strBinary, {"-port", std::to_string(m_usPort)}));
		ASSERT_TRUE(m_Server.WaitForLine("Resources loaded", 20s)) << m_Server.GetOutput();
	}
	void TearDown() override
	{
		// SIGINT is the clean stop, and every test's server must exit with code 0 within 20 s.
		m_Server.Signal(SIGINT);
		EXPECT_EQ(m_Server.WaitForExit(20s), 0) << m_Server.GetOutput();
	}

	// Sends one console line and waits up to 10 s for the expected answer line; returns false if
	// either step fails.
	bool Console(const std::string& strLine, const std::string& strAnswer)
	{
		return m_Server.SendLine(strLine) && m_Server.WaitForLine(strAnswer, 10s);
	}
	bool HearChat(const std::string& strText) { return TestClient::HearChat(m_Client, strText, 3s); }
	// Ids of the elements of the type the client was told to create.
	std::vector<int32_t> CreatedOfType(int32_t iType)
	{
		std::vector<int32_t> ids;
		for (const tCreateRecord& record : CreatedElements(m_Client))
			if (record.m_iType == iType)
				ids.push_back(record.m_iId);
		return ids;
	}
	// Scans every packet received so far for id 12, which is read as a 16-bit count followed by
	// that many 32-bit element ids; returns true if iId is among them. Packets too short to hold a
	// count are skipped.
	bool Destroyed(int32_t iId)
	{
		for (const tReceived& packet : m_Client.GetReceived())
		{
			MessageReader reader = packet.Payload();
			uint16_t usCount = 0;
			if (packet.m_uiId != 12 || !reader.Raw(&usCount, 2))
				continue;
			for (uint16_t i = 0; i < usCount; ++i)
			{
				int32_t iDestroyed;
				if (reader.Raw(&iDestroyed, 4) && iDestroyed == iId)
					return true;
			}
		}
		return false;
	}

	ServerProcess m_Server;
	std::string m_strBinary;
	uint16_t m_usPort = 0;
	GameClient m_Client;
};

// Binary mode keeps the bytes exact; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& strPath)
{
	std::ifstream file(strPath, std::ios::binary);
	std::stringstream content;
	content << file.rdbuf();
	return content.str();
}

}

TEST_F(Resources, StartedFromTheConsoleReachesJoiningPlayersAndLeavesCleanly)
{
	ASSERT_TRUE(Console("start mode", "Started resource mode")) << m_Server.GetOutput();
	tJoinRequest request;
	request.m_strName = "Ann";
	ASSERT_TRUE(JoinServer(m_Client, m_usPort, request));
	m_Client.Send(MessageWriter(ID_READY));
	tReceived list;
	ASSERT_TRUE(m_Client.WaitForPacket(ID_RESOURCE_LIST, &list, 5s));
	std::vector<tResourceInfo> resources;
	ASSERT_TRUE(DecodeResourceList(list, &resources));
	// Only mode was started, so 'other' is absent. The one entry is the client script hud.js with
	// its text, and the one file is skin.txd, stored under htdocs by its hash.
	ASSERT_EQ(resources.size(), 1u);
	EXPECT_EQ(resources[0].m_strName, "mode");
	ASSERT_EQ(resources[0].m_Entries.size(), 1u);
	EXPECT_EQ(resources[0].m_Entries[0].m_strData, "drawHud();");
	ASSERT_EQ(resources[0].m_Files.size(), 1u);
	EXPECT_EQ(ReadFile(m_Server.GetWorkDir() + "/htdocs/resources/mode/" + resources[0].m_Files[0].m_strHash), "texture bytes");
	// The player downloads it from the server's file service by its hash.
	HttpClient http;
	uint16_t usHttpPort = static_cast<uint16_t>(m_Server.GetHttpPort());
	tHttpResponse download = http.Get(usHttpPort, "/resources/mode/" + resources[0].m_Files[0].m_strHash);
	EXPECT_EQ(download.m_lStatus, 200);
	EXPECT_EQ(download.m_strBody, "texture bytes");
	// 13 is the byte count of "texture bytes".
	EXPECT_EQ(download.m_llContentLength, 13);
	// Each of these paths must be refused without leaking the secret value: parent steps, plain
	// and encoded; the file's own name instead of its hash; and the resource's meta.xml.
	for (const char* szEscape : {"/server.xml", "/../server.xml", "/%2e%2e/server.xml", "/resources/mode/../../server.xml", "/resources/mode/skin.txd",
			 "/resources/mode/meta.xml"})
	{
		HttpClient other;
		tHttpResponse refused = other.Get(usHttpPort, szEscape);
		EXPECT_TRUE(refused.IsRefused()) << szEscape << " gave " << refused.m_lStatus;
		EXPECT_EQ(refused.m_strBody.find("kept-private"), std::string::npos) << szEscape;
	}

	// The map's vehicle is near the spawned player and streams in.
	std::vector<int32_t> vehicles;
	// At most 400 pumps of 10 ms, about 4 s, waiting for a create of element type 142; exactly one
	// is expected, the vehicle from cars.map.
	for (int i = 0; i < 400 && vehicles.empty(); ++i)
	{
		m_Client.Pump(10ms);
		vehicles = CreatedOfType(142);
	}
	ASSERT_EQ(vehicles.size(), 1u) << m_Server.GetOutput();

	m_Client.Send(ChatMessage("lua"));
	EXPECT_TRUE(HearChat("lua heard"));
	m_Client.Send(ChatMessage("escape"));
	// The three escape attempts each gave nothing printable, while the map, opened inside its own
	// resource, was found.
	EXPECT_TRUE(HearChat("read: ,,,true"));

	// Restart keeps the client, takes the old vehicle from it and leaves one copy of each handler.
	m_Client.GetReceived().clear();
	ASSERT_TRUE(Console("restart mode", "Restarted resource mode"));
	bool bDestroyed = false;
	// Polls for up to 5 s. Because of the clear before the restart, only packets sent after it are
	// searched for the old vehicle's id.
	for (auto deadline = std::chrono::steady_clock::now() + 5s; !bDestroyed && std::chrono::steady_clock::now() < deadline;)
	{
		m_Client.Pump(10ms);
		bDestroyed = Destroyed(vehicles[0]);
	}
	EXPECT_TRUE(bDestroyed);
	m_Client.GetReceived().clear();
	m_Client.Send(ChatMessage("count"));
	// Hearing the echoed chat shows the line was handled; the further 300 ms lets a second copy of
	// the handler answer too, which would make the count 2.
	ASSERT_TRUE(HearChat("Ann: count"));
	m_Client.Pump(300ms);
	EXPECT_EQ(CountChat(m_Client, "handled"), 1u);
	EXPECT_TRUE(m_Client.IsConnected());

	// Stop tells the client.
	m_Client.GetReceived().clear();
	ASSERT_TRUE(Console("stop mode", "Stopped resource mode"));
	tReceived stopped;
	ASSERT_TRUE(m_Client.WaitForPacket(ID_RESOURCE_STOPPED, &stopped, 5s));
	uint32_t uiKey = 0;
	ASSERT_TRUE(DecodeResourceStopped(stopped, &uiKey));
	// The stop packet must carry the key that ResourceKey computes from "mode".
	EXPECT_EQ(uiKey, ResourceKey("mode"));
	// server.xml must still read exactly as it was written, after all the escape attempts.
	EXPECT_EQ(ReadFile(m_Server.GetWorkDir() + "/server.xml"), "<server><rule name='secret' value='kept-private'/></server>");
}

TEST_F(Resources, ConsoleCommandsSayWhatHappened)
{
	EXPECT_TRUE(Console("start nothing", "Unable to find the resource nothing!"));
	EXPECT_TRUE(Console("start other", "Started resource other"));
	// A second start of a resource that is already running is refused with its own message.
	EXPECT_TRUE(Console("start other", "Failed to start resource other"));
	// Only 'other' is running at this point, so one resource is stopped.
	EXPECT_TRUE(Console("stopall", "Stopped 1 resources"));
	m_Server.WriteFile("resources/late/meta.xml", "<meta/>");
	// A folder made after start-up is found only by refresh. Started as 'Late', the folder 'late'
	// still starts, and the answer echoes the name as typed.
	EXPECT_TRUE(Console("refresh", "Found new resource late"));
	EXPECT_TRUE(Console("start Late", "Started resource Late"));
}
