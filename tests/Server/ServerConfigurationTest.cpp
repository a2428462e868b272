/*
 * Tests the server's XML configuration loader, the vehicle colour table and the settings
 * definition table. The fixture's Parse wraps a body in a server root element, writes it to the
 * path that ServerTestContext::WriteTemp returns and loads it into a fresh CGTAServer. Settings
 * and Game then read from that server, so each test must call Parse before using them. The tests
 * cover defaults, per-key parsing, values that stop startup, password hashing, repeated entries
 * and the log path. The colour tests feed small tables through a memory stream and check the
 * built-in tables, and the settings-table tests keep the example configuration in step with the
 * definitions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "Engine/BCrypt.h"
#include "Scripting/HTTPMgr.h"
#include "Server/GTAServer.h"
#include "ServerTestContext.h"

using namespace Astrel3D;

namespace {

// Each call to Parse replaces the server, so nothing from an earlier parse in a loop carries into
// the next case.
class ServerConfigurationTest : public testing::Test
{
protected:
	// Parses a configuration whose root holds the given elements.
	bool Parse(const std::string& strBody)
	{
		// Resetting destroys the previous server before the new one reads its file; the new server
		// holds a pointer into m_Env's context.
		m_pServer.reset(new CGTAServer(&m_Env.m_Context));
		// Any result other than LOADCONFIG_OK counts as failure, so both unreadable files and
		// rejected values give false.
		return m_pServer->LoadConfig(m_Env.WriteTemp("<server>" + strBody + "</server>").c_str()) == CBaseServer::LOADCONFIG_OK;
	}
	// These dereference m_pServer, which is null until the first Parse.
	const tServerSettings& Settings() { return m_pServer->GetSettings(); }
	const tGameSettings& Game() { return m_pServer->GetGameSettings(); }

	// Members are destroyed in reverse order of declaration, so the server goes before the context
	// it points into.
	ServerTestContext m_Env;
	std::unique_ptr<CGTAServer> m_pServer;
};

// One table row: the XML body, a reader that turns one resulting value into text, and that text.
// Comparing strings lets values of every type share a single table.
struct tSettingCase
{
	std::string m_strBody;
	std::function<std::string(CGTAServer&)> m_Read;
	std::string m_strExpected;
};

}

TEST_F(ServerConfigurationTest, EmptyRootGivesDefaults)
{
	ASSERT_TRUE(Parse(""));
	EXPECT_EQ(Settings().m_usPort, 22000);
	EXPECT_EQ(Settings().m_iMaxPlayers, 32);
	EXPECT_TRUE(Settings().m_bHTTPServer);
	// The HTTP port defaults to the game port, 22000, and stays apart from the remote console
	// port, 23000.
	EXPECT_EQ(Settings().m_usHTTPPort, 22000);
	EXPECT_FALSE(Settings().m_bRCon);
	EXPECT_EQ(Settings().m_usRConPort, 23000);
	EXPECT_EQ(Settings().m_strGame, "gta:iii");
	EXPECT_EQ(Settings().m_iGameId, 1);
	EXPECT_EQ(Settings().m_iSyncMethod, tServerSettings::SYNC_METHOD_INTERVAL);
	EXPECT_EQ(Settings().m_iSyncPacketPriority, 3);
	EXPECT_EQ(Settings().m_usSyncInterval, 30);
	EXPECT_EQ(Settings().m_usStreamInterval, 1000);
	EXPECT_FLOAT_EQ(Settings().m_fStreamInDistance, 100.0f);
	EXPECT_FLOAT_EQ(Settings().m_fStreamOutDistance, 200.0f);
	EXPECT_FALSE(Settings().m_Password.IsSet());
	// Only the first part of the version is checked here; the minclientversion case shows that
	// parts left out become 0.
	EXPECT_EQ(Settings().m_rgiMinClientVersion[0], 1);
	EXPECT_TRUE(Game().m_bNameTags);
	EXPECT_FLOAT_EQ(Game().m_fMinuteDuration, 1.0f);
	EXPECT_EQ(m_pServer->GetAcceptedGames(), std::vector<int32_t>{1});
	// The colour table for the default game, id 1, is loaded during parsing, so it has at least
	// one model.
	EXPECT_GT(m_pServer->GetVehicleColours().GetModelCount(), 0u);
}

TEST_F(ServerConfigurationTest, EveryKeyReadsByItsType)
{
	// S and G adapt a reader of the server or game settings into the CGTAServer reader a row
	// needs.
	auto S = [](std::function<std::string(const tServerSettings&)> f) {
		return [f](CGTAServer& server) { return f(server.GetSettings()); };
	};
	auto G = [](std::function<std::string(const tGameSettings&)> f) {
		return [f](CGTAServer& server) { return f(server.GetGameSettings()); };
	};
	// Booleans become "true" or "false" so the expected column reads plainly.
	auto B = [](bool b) { return std::string(b ? "true" : "false"); };
	// std::to_string prints six decimal places, so 50.5 is expected as "50.500000".
	auto F = [](float f) { return std::to_string(f); };
	// 100 characters go in and the row expects a length of 63, so the server name is cut to 63
	// characters.
	const std::string strLong(100, 'n');
	// Each band prints as distance:every with one space between bands, and an infinite distance
	// prints as "*". The defaults therefore read "100:1 300:2 *:4", which a syncbands value that
	// cannot be parsed leaves in place.
	auto bands = [](const tServerSettings& s) {
		std::string strText;
		for (const tSyncBand& band : s.m_SyncPolicy.m_Bands)
			strText += (strText.empty() ? "" : " ") + (std::isinf(band.m_fDistance) ? std::string("*") : std::to_string(static_cast<int>(band.m_fDistance))) +
				":" + std::to_string(band.m_uiEvery);
		return strText;
	};
	// The rows show these rules. Element names match whatever their case, and the first of two
	// equal elements wins. An empty serverlistingurl falls back to its default text. Only "true"
	// or "1" turns a flag on, so "yes" and "True" give false. A syncmethod word that is not known
	// gives 1, a priority word that is not known keeps 3, and "abc" as a distance reads as 0.
	// iv_nativemultiplayer stays off unless the game is gta:iv, which also makes a minute last 2.
	const tSettingCase cases[] = {
		{"<servername>My Server</servername>", S([](const tServerSettings& s) { return s.m_strServerName; }), "My Server"},
		{"<servername>" + strLong + "</servername>", S([](const tServerSettings& s) { return std::to_string(s.m_strServerName.size()); }), "63"},
		{"<SERVERNAME>Caps</SERVERNAME>", S([](const tServerSettings& s) { return s.m_strServerName; }), "Caps"},
		{"<servername>first</servername><servername>second</servername>", S([](const tServerSettings& s) { return s.m_strServerName; }), "first"},
		{"<gamemode>Race</gamemode>", S([](const tServerSettings& s) { return s.m_strGameMode; }), "Race"},
		{"<bindip>127.0.0.1</bindip>", S([](const tServerSettings& s) { return s.m_strBindIP; }), "127.0.0.1"},
		{"<serverlistingurl></serverlistingurl>", S([](const tServerSettings& s) { return s.m_strServerListingURL; }), SettingDefaultText("serverlistingurl")},
		{"<serverbrowser>true</serverbrowser>", S([B](const tServerSettings& s) { return B(s.m_bServerBrowser); }), "true"},
		{"<serverquery>0</serverquery>", S([B](const tServerSettings& s) { return B(s.m_bServerQuery); }), "false"},
		{"<port>22005</port>", S([](const tServerSettings& s) { return std::to_string(s.m_usPort); }), "22005"},
		{"<port>65535</port><httpport>1</httpport>", S([](const tServerSettings& s) { return std::to_string(s.m_usPort) + "," + std::to_string(s.m_usHTTPPort); }), "65535,1"},
		{"<httpport>8080</httpport>", S([](const tServerSettings& s) { return std::to_string(s.m_usHTTPPort); }), "8080"},
		{"<httpurl>http://files.example/</httpurl>", S([](const tServerSettings& s) { return s.m_strHTTPURL; }), "http://files.example/"},
		{"<httpserver>false</httpserver>", S([B](const tServerSettings& s) { return B(s.m_bHTTPServer); }), "false"},
		{"<rcon>yes</rcon>", S([B](const tServerSettings& s) { return B(s.m_bRCon); }), "false"},
		{"<rcon>True</rcon>", S([B](const tServerSettings& s) { return B(s.m_bRCon); }), "false"},
		{"<rcon>1</rcon><rconport>23001</rconport>", S([B](const tServerSettings& s) { return B(s.m_bRCon); }), "true"},
		{"<syncinterval>45</syncinterval>", S([](const tServerSettings& s) { return std::to_string(s.m_usSyncInterval); }), "45"},
		{"<waiteventtimeout>9</waiteventtimeout>", S([](const tServerSettings& s) { return std::to_string(s.m_iWaitEventTimeout); }), "9"},
		{"<syncbudget>40</syncbudget>", S([](const tServerSettings& s) { return std::to_string(s.m_SyncPolicy.m_uiBudget); }), "40"},
		{"<syncbands>50:1 *:3</syncbands>", S(bands), "50:1 *:3"},
		{"<syncbands>sometimes</syncbands>", S(bands), "100:1 300:2 *:4"},
		{"<syncmethod>REPLAY</syncmethod>", S([](const tServerSettings& s) { return std::to_string(s.m_iSyncMethod); }), "2"},
		{"<syncmethod>none</syncmethod>", S([](const tServerSettings& s) { return std::to_string(s.m_iSyncMethod); }), "0"},
		{"<syncmethod>sometimes</syncmethod>", S([](const tServerSettings& s) { return std::to_string(s.m_iSyncMethod); }), "1"},
		{"<syncpacketpriority>High</syncpacketpriority>", S([](const tServerSettings& s) { return std::to_string(s.m_iSyncPacketPriority); }), "1"},
		{"<syncpacketpriority>urgent</syncpacketpriority>", S([](const tServerSettings& s) { return std::to_string(s.m_iSyncPacketPriority); }), "3"},
		{"<syncpacketreliable>true</syncpacketreliable>", S([B](const tServerSettings& s) { return B(s.m_bSyncPacketReliable); }), "true"},
		{"<syncpacketunsequenced>1</syncpacketunsequenced>", S([B](const tServerSettings& s) { return B(s.m_bSyncPacketUnsequenced); }), "true"},
		{"<duplicatenames>true</duplicatenames>", S([B](const tServerSettings& s) { return B(s.m_bDuplicateNames); }), "true"},
		{"<multithreaded>true</multithreaded>", S([B](const tServerSettings& s) { return B(s.m_bMultithreaded); }), "true"},
		{"<minclientversion>2.5</minclientversion>", S([](const tServerSettings& s) {
			 return std::to_string(s.m_rgiMinClientVersion[0]) + "." + std::to_string(s.m_rgiMinClientVersion[1]) + "." +
				 std::to_string(s.m_rgiMinClientVersion[2]) + "." + std::to_string(s.m_rgiMinClientVersion[3]);
		 }), "2.5.0.0"},
		{"<game>GTA:SA</game>", S([](const tServerSettings& s) { return std::to_string(s.m_iGameId); }), "3"},
		{"<game>gta:vc</game>", S([](const tServerSettings& s) { return std::to_string(s.m_iGameId); }), "2"},
		{"<streamindistance>50.5</streamindistance>", S([F](const tServerSettings& s) { return F(s.m_fStreamInDistance); }), "50.500000"},
		{"<streamoutdistance>abc</streamoutdistance>", S([F](const tServerSettings& s) { return F(s.m_fStreamOutDistance); }), "0.000000"},
		{"<streaminterval>500</streaminterval>", S([](const tServerSettings& s) { return std::to_string(s.m_usStreamInterval); }), "500"},
		{"<maxplayers>127</maxplayers>", S([](const tServerSettings& s) { return std::to_string(s.m_iMaxPlayers); }), "127"},
		{"<synclocalentities>true</synclocalentities>", G([B](const tGameSettings& g) { return B(g.m_bSyncLocalEntities); }), "true"},
		{"<pickupstreamindistance>20</pickupstreamindistance>", G([F](const tGameSettings& g) { return F(g.m_fPickupStreamInDistance); }), "20.000000"},
		{"<pickupstreamoutdistance>30</pickupstreamoutdistance>", G([F](const tGameSettings& g) { return F(g.m_fPickupStreamOutDistance); }), "30.000000"},
		{"<planes>true</planes><trains>1</trains><stuntjumps>true</stuntjumps><uniquestuntjumps>true</uniquestuntjumps>"
		 "<gunshops>true</gunshops><toiletcamera>true</toiletcamera><nametags>false</nametags><timesync>0</timesync><weathersync>false</weathersync>",
			G([](const tGameSettings& g) {
				// std::to_string on a bool gives "1" or "0", so "111111000" is the nine flags in
				// the order the body lists them; nametags, timesync and weathersync were set off.
				return std::to_string(g.m_bPlanes) + std::to_string(g.m_bTrains) + std::to_string(g.m_bStuntJumps) +
					std::to_string(g.m_bUniqueStuntJumps) + std::to_string(g.m_bGunShops) + std::to_string(g.m_bToiletCamera) +
					std::to_string(g.m_bNameTags) + std::to_string(g.m_bTimeSync) + std::to_string(g.m_bWeatherSync);
			}), "111111000"},
		{"<iv_nativemultiplayer>true</iv_nativemultiplayer>", G([B](const tGameSettings& g) { return B(g.m_bIVNativeMultiplayer); }), "false"},
		{"<game>gta:iv</game>", G([B](const tGameSettings& g) { return B(g.m_bIVNativeMultiplayer); }), "true"},
		{"<game>gta:iv</game>", G([F](const tGameSettings& g) { return F(g.m_fMinuteDuration); }), "2.000000"},
		{"<iv_gamemode>3</iv_gamemode><iv_episode>2</iv_episode>", G([](const tGameSettings& g) { return std::to_string(g.m_iIVGameMode) + "," + std::to_string(g.m_iIVEpisode); }), "3,2"},
		{"<minuteduration>0.5</minuteduration>", G([F](const tGameSettings& g) { return F(g.m_fMinuteDuration); }), "0.500000"},
		{"", [](CGTAServer& server) { return std::to_string(server.GetHTTPMgr()->m_ullMaxRequestResponseBytes); }, "16777216"},
		{"<httpmaxresponse>2048</httpmaxresponse>", [](CGTAServer& server) { return std::to_string(server.GetHTTPMgr()->m_ullMaxRequestResponseBytes); },
			"2048"},
		{"<httpallowhosts>10.0.0.0/8,*.lan</httpallowhosts>", [B](CGTAServer& server) {
			 CHTTPHostPolicy::tAddress inside, outside;
			 CHTTPHostPolicy::ParseAddress("10.1.1.1", &inside);
			 CHTTPHostPolicy::ParseAddress("192.168.0.1", &outside);
			 const CHTTPHostPolicy& policy = server.GetHTTPMgr()->GetHostPolicy();
			 return B(policy.Allows("x", inside)) + B(policy.Allows("x", outside)) + B(policy.Allows("nas.lan", outside));
		 }, "truefalsetrue"},
	};
	// The body is streamed with each failure so the failing row can be identified.
	for (const tSettingCase& c : cases)
	{
		ASSERT_TRUE(Parse(c.m_strBody)) << c.m_strBody;
		EXPECT_EQ(c.m_Read(*m_pServer), c.m_strExpected) << c.m_strBody;
	}
}

TEST_F(ServerConfigurationTest, FailuresStopStartup)
{
	// Each body must make LoadConfig fail. maxplayers must lie in 1..127, and a value of
	// 4294967297, which does not fit in 32 bits, fails too. With rcon on, an httpport of 23000
	// clashes with the default rcon port. streaminterval must lie in 500..5000, ports in 1..65535
	// and syncbudget in 1..65535. An unknown game, a bad host entry or a /33 prefix length fail.
	// httpmaxresponse fails at 1023 and at 1073741825, which is 2^30 + 1.
	for (const char* szBody : {"<maxplayers>0</maxplayers>", "<maxplayers>abc</maxplayers>", "<maxplayers>128</maxplayers>",
			 "<maxplayers>-1</maxplayers>", "<rcon>true</rcon><httpport>23000</httpport>", "<streaminterval>499</streaminterval>",
			 "<streaminterval>5001</streaminterval>", "<game>bully</game>", "<game>gta:lcs</game>", "<port>0</port>", "<port>87541</port>",
			 "<httpport>abc</httpport>", "<rconport>65536</rconport>", "<syncinterval>-1</syncinterval>", "<maxplayers>4294967297</maxplayers>",
			 "<syncbudget>0</syncbudget>", "<syncbudget>65536</syncbudget>",
			 "<httpallowhosts>10.0.0.0/8, bad host</httpallowhosts>", "<httpallowhosts>127.0.0.1/33</httpallowhosts>",
			 "<httpmaxresponse>1023</httpmaxresponse>", "<httpmaxresponse>1073741825</httpmaxresponse>"})
		EXPECT_FALSE(Parse(szBody)) << szBody;
}

TEST_F(ServerConfigurationTest, PasswordsAreStoredHashed)
{
	// rconport is moved to 23001 so it stays clear of the HTTP port while rcon is on.
	ASSERT_TRUE(Parse("<password>letmein</password><rcon>true</rcon><rconport>23001</rconport><rconpassword>admin</rconpassword>"));
	EXPECT_TRUE(Settings().m_Password.Verify("letmein"));
	// The stored record must not contain the plain password, yet Verify still accepts it.
	EXPECT_EQ(Settings().m_Password.GetRecord().find("letmein"), std::string::npos);
	EXPECT_TRUE(Settings().m_RConPassword.Verify("admin"));
	// The remote console password is read only with the remote console on.
	ASSERT_TRUE(Parse("<rconpassword>admin</rconpassword>"));
	EXPECT_FALSE(Settings().m_RConPassword.IsSet());
	// An empty password element leaves the password unset rather than set to empty text.
	ASSERT_TRUE(Parse("<password></password>"));
	EXPECT_FALSE(Settings().m_Password.IsSet());
}

TEST_F(ServerConfigurationTest, RepeatedEntries)
{
	ASSERT_TRUE(Parse("<rule name=\"mode\" value=\"a\"/><rule name=\"Mode\" value=\"x\"/><rule name=\"mode\" value=\"b\"/>"
		"<rule value=\"orphan\"/><rule name=\"novalue\"/>"
		"<cvar name=\"Gravity\" value=\"1\"/><cvar name=\"gravity\" value=\"2\"/><cvar value=\"3\"/>"
		"<resources><resource src=\"race\"/><resource/><resource src=\"chat\" privileged=\"true\"/></resources>"
		"<anticheat><file path=\"data/handling.cfg\" src=\"handling.cfg\"/><file path=\"x\"/><file src=\"y\"/></anticheat>"));
	// The server puts a "Version" rule first. Rule names compare with case, so "mode" and "Mode"
	// are two entries, and the second "mode" replaces the value of the first in place. Rules
	// missing a name or a value are dropped.
	const auto& rules = m_pServer->GetRules();
	ASSERT_EQ(rules.size(), 3u);
	EXPECT_EQ(rules[0].first, "Version");
	EXPECT_EQ(rules[1].first, "mode");
	EXPECT_EQ(rules[1].second, "b");
	EXPECT_EQ(rules[2].first, "Mode");
	// Cvar names ignore case, so "Gravity" and "gravity" are one entry and the later value, 2,
	// wins. The cvar without a name is dropped.
	ASSERT_EQ(m_pServer->GetCVars().GetEntries().size(), 1u);
	EXPECT_STREQ(m_pServer->GetCVars().Get("GRAVITY"), "2");
	// A resource without src is skipped, and the order of the rest is kept.
	EXPECT_EQ(m_pServer->GetStartupResources(), (std::vector<std::string>{"race", "chat"}));
	// An anticheat file needs both path and src, so only the first of the three is kept.
	ASSERT_EQ(Game().m_AnticheatFiles.size(), 1u);
	EXPECT_EQ(Game().m_AnticheatFiles[0].first, "data/handling.cfg");
}

TEST_F(ServerConfigurationTest, LogFileGoesWhereConfigured)
{
	char szTemplate[] = "/tmp/astrel-log-XXXXXX";
	// mkdtemp replaces the XXXXXX with a unique name and creates that directory.
	ASSERT_NE(mkdtemp(szTemplate), nullptr);
	// The folder path runs well past 63 characters, so the log path must not be cut the way the
	// server name is.
	std::string strFolder = std::string(szTemplate) + "/a/very/long/folder/name/that/is/well/past/sixty/three/characters";
	ASSERT_EQ(system(("mkdir -p '" + strFolder + "'").c_str()), 0);
	ASSERT_TRUE(Parse("<logpath>" + strFolder + "</logpath><logtimestamp></logtimestamp>"));
	// An empty logtimestamp keeps this default format.
	EXPECT_STREQ(m_Env.m_Context.GetFileLog()->GetTimeFormat(), "%d/%m/%Y - %X");
	m_Env.m_Context.Log("into the file");
	// The file is read only after the server is gone, and it must by then hold both the start line
	// and the logged message.
	m_pServer.reset();
	std::ifstream file(strFolder + "/ServerLog.log");
	std::string strContent((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	EXPECT_NE(strContent.find("Logging Started"), std::string::npos);
	EXPECT_NE(strContent.find("[INFO]    into the file"), std::string::npos);
	// File logging on the context is turned off before its folder is removed.
	m_Env.m_Context.GetFileLog()->StartLogging(nullptr);
	EXPECT_EQ(system(("rm -rf '" + std::string(szTemplate) + "'").c_str()), 0);
}

TEST(VehicleColours, TableLines)
{
	ServerTestContext env;
	CVehicleColours colours;
	// Comment and blank lines are skipped, and CRLF line ends are accepted. Model 107 gives only
	// one colour and gets no definition. 257 is stored as 1, since 257 & 0xFF = 1. The later 106
	// line adds to the same list.
	std::string strTable = "# title\r\n\r\n106 1 3\r\n106 257 3\r\n# ambulance\r\n107 4\r\n446 1 31 1 0\r\n106 5 6\r\n";
	Strong<Stream> stream = Adopt<Stream>(new CMemoryStream(strTable.data(), strTable.size()));
	colours.LoadFromStream(stream);
	const auto& ambulance = colours.FindDefinitions(106);
	ASSERT_EQ(ambulance.size(), 3u);
	EXPECT_FALSE(ambulance[0].m_bRGB);
	EXPECT_EQ(ambulance[0].m_rgiColours[0], 1);
	EXPECT_EQ(ambulance[0].m_rgiColours[1], 3);
	EXPECT_EQ(ambulance[0].m_rgiColours[2], 0);
	EXPECT_EQ(ambulance[1].m_rgiColours[0], 1) << "257 keeps its low 8 bits";
	EXPECT_EQ(ambulance[2].m_rgiColours[0], 5) << "a second group adds to the same list";
	EXPECT_TRUE(colours.FindDefinitions(107).empty());
	// The line "446 1 31 1 0" fills all four colours, so index 2 is 1 and index 3 is 0.
	EXPECT_EQ(colours.FindDefinitions(446)[0].m_rgiColours[3], 0);
	EXPECT_EQ(colours.FindDefinitions(446)[0].m_rgiColours[2], 1);
}

TEST(VehicleColours, LongLineEndsTheTable)
{
	ServerTestContext env;
	CVehicleColours colours;
	// The 200-character line stops reading, so model 91 after it is never added.
	std::string strTable = "90 1 1\n" + std::string(200, '9') + "\n91 2 2\n";
	Strong<Stream> stream = Adopt<Stream>(new CMemoryStream(strTable.data(), strTable.size()));
	colours.LoadFromStream(stream);
	EXPECT_EQ(colours.FindDefinitions(90).size(), 1u);
	EXPECT_TRUE(colours.FindDefinitions(91).empty());
}

TEST(VehicleColours, BuiltInTablesHaveTheirSizes)
{
	ServerTestContext env;
	struct Case
	{
		int m_iGame;
		size_t m_Definitions;
		size_t m_Models;
	};
	// Games 1 to 3 have built-in tables of these sizes. Game 5 loads but is empty, while game 7
	// fails to load.
	for (const Case& c : {Case{1, 257, 53}, Case{2, 523, 103}, Case{3, 1158, 199}, Case{5, 0, 0}})
	{
		CVehicleColours colours;
		ASSERT_TRUE(colours.Load(env.m_Context.GetFileSystem(), c.m_iGame)) << c.m_iGame;
		size_t definitions = 0, models = colours.GetModelCount();
		// Definitions are counted only for model ids below 1000.
		for (uint32_t model = 0; model < 1000; ++model)
			definitions += colours.FindDefinitions(model).size();
		EXPECT_EQ(definitions, c.m_Definitions) << c.m_iGame;
		EXPECT_EQ(models, c.m_Models) << c.m_iGame;
	}
	CVehicleColours none;
	EXPECT_FALSE(none.Load(env.m_Context.GetFileSystem(), 7));
}

TEST(VehicleColours, TheBuiltInTablesAreTheGamesOwn)
{
	ServerTestContext env;
	struct Known
	{
		int m_iGame;
		uint32_t m_uiModel;
		size_t m_Index;
		int32_t m_rgiColours[4];
	};
	// Values of each game's carcols.dat, the model resolved through its vehicle definitions.
	const Known known[] = {
		{1, 106, 0, {1, 3, 0, 0}},    // ambulance
		{1, 110, 1, {6, 73, 0, 0}},   // taxi's second
		{1, 90, 0, {11, 73, 0, 0}},   // Landstalker
		{1, 149, 1, {8, 75, 0, 0}},   // the Toyz van's second group
		{1, 131, 8, {54, 0, 0, 0}},   // RC Bandit's ninth
		{3, 400, 0, {4, 1, 0, 0}},    // Landstalker
		{3, 411, 2, {123, 1, 0, 0}},  // Infernus' third
		{3, 418, 1, {117, 227, 0, 0}}, // Moonbeam's second, with the game's out-of-palette 227
		{3, 580, 8, {43, 43, 0, 0}},  // Stafford's ninth, the most of any model
		{3, 609, 0, {36, 36, 0, 0}},  // Boxville Mission, the highest model
		{3, 483, 0, {1, 31, 1, 0}},   // Camper, four colours
		{3, 446, 7, {1, 57, 1, 1}},   // Squalo's eighth, four colours
	};
	for (int iGame : {1, 3})
	{
		CVehicleColours colours;
		ASSERT_TRUE(colours.Load(env.m_Context.GetFileSystem(), iGame));
		for (const Known& k : known)
		{
			if (k.m_iGame != iGame)
				continue;
			const auto& definitions = colours.FindDefinitions(k.m_uiModel);
			// This stops the test if a model has fewer definitions than the checked index, so the
			// indexing below stays in range.
			ASSERT_GT(definitions.size(), k.m_Index) << k.m_uiModel;
			for (int i = 0; i < 4; ++i)
				EXPECT_EQ(definitions[k.m_Index].m_rgiColours[i], k.m_rgiColours[i]) << k.m_uiModel << " colour " << i;
		}
	}
}

TEST(SettingsTable, ExampleConfigurationDocumentsEverySetting)
{
	// The block between the markers is exactly what the table writes; ASTREL_UPDATE_EXAMPLES=1 rewrites it.
	const std::string strPath = ASTREL_SOURCE_DIR "/examples/server.xml";
	std::ifstream file(strPath);
	ASSERT_TRUE(file.good());
	std::string strText((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	// The generated block lies between the end of strBegin and the start of strEnd.
	const std::string strBegin = "with its settings table.) -->\n", strEnd = "\t<!-- End of settings -->";
	size_t begin = strText.find(strBegin), end = strText.find(strEnd);
	ASSERT_NE(begin, std::string::npos);
	ASSERT_NE(end, std::string::npos);
	// Moving begin past its marker makes the block start just after it; end already points at the
	// start of the closing marker.
	begin += strBegin.size();
	std::string strExpected = WriteSettingsExample();
	// With the variable set, the file's block is replaced with the generated text and the
	// comparison is skipped.
	if (getenv("ASTREL_UPDATE_EXAMPLES"))
	{
		strText.replace(begin, end - begin, strExpected);
		std::ofstream(strPath) << strText;
		// Read back: the rewrite itself must have worked.
		std::ifstream written(strPath);
		std::string strWritten((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
		EXPECT_EQ(strWritten, strText) << "could not rewrite " << strPath;
		return;
	}
	EXPECT_EQ(strText.substr(begin, end - begin), strExpected) << "run the test with ASTREL_UPDATE_EXAMPLES=1";
}

TEST(SettingsTable, DefinitionsAreWhole)
{
	size_t count = 0;
	const tSettingDef* pDefs = GetSettingDefs(&count);
	ASSERT_GT(count, 40u);
	for (size_t i = 0; i < count; ++i)
	{
		const tSettingDef& def = pDefs[i];
		// FindSettingDef must return this very entry, so a name listed twice would resolve to the
		// earlier entry's address and fail here.
		EXPECT_EQ(FindSettingDef(def.m_szName), &def) << "listed twice: " << def.m_szName;
		EXPECT_TRUE(def.m_szHelp && *def.m_szHelp) << def.m_szName;
		if (def.m_Type == SETTING_INTEGER)
		{
			// The default text is read in base 10 and must lie within the setting's own range.
			int64_t llDefault = std::strtoll(def.m_szDefault, nullptr, 10);
			EXPECT_TRUE(llDefault >= def.m_llMin && llDefault <= def.m_llMax) << def.m_szName;
			// Only integer settings whose minimum is INT32_MIN are excused from carrying both a
			// low and a high error message.
			EXPECT_TRUE(def.m_llMin == INT32_MIN || (def.m_szLowError && def.m_szHighError)) << def.m_szName << " needs its messages";
		}
		if (def.m_Type == SETTING_WORD)
		{
			// A word setting needs its word list and a message for a word that is not known.
			EXPECT_TRUE(def.m_rgszWords && def.m_szLowError) << def.m_szName;
		}
	}
}
