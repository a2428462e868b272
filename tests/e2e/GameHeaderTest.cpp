// The real server reads the configured game's header from its built-in archive, and scripts in
// both engines see the games' own values.
#include <gtest/gtest.h>

#include <csignal>

#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace TestClient;

namespace {

struct tGameCase
{
	const char* szGame;
	// Constant names, and the values the game itself uses, in order.
	const char* szNames;
	const char* szValues;
};

class GameHeaders : public testing::TestWithParam<tGameCase>
{
};

}

TEST_P(GameHeaders, ScriptsReadTheGamesOwnValues)
{
	const tGameCase& game = GetParam();
	ServerProcess server;
	std::string strDir = server.GetWorkDir();
	ASSERT_EQ(system(("mkdir -p '" + strDir + "/resources/consts' && cp '" + ServerProcess::DefaultBinary() + "' '" + strDir + "/Server'").c_str()), 0);
	server.WriteFile("resources/consts/meta.xml", "<meta><info name='consts'/><script src='c.js' type='server' language='javascript'/>"
												  "<script src='c.lua' type='server' language='lua'/>"
												  "<script src='c.nut' type='server' language='squirrel'/></meta>");
	std::string strNames = game.szNames;
	server.WriteFile("resources/consts/c.js", "console.log('js ' + [" + strNames + "].join(','));");
	server.WriteFile("resources/consts/c.lua", "print('lua ' .. table.concat({" + strNames + "}, ','))");
	server.WriteFile("resources/consts/c.nut",
		"local s = \"\"; foreach (i, v in [" + strNames + "]) s += (i > 0 ? \",\" : \"\") + v; print(\"sq \" + s + \"\\n\")");
	server.WriteFile("server.xml", std::string("<server><game>") + game.szGame + "</game><resources><resource src='consts'/></resources></server>");
	ASSERT_TRUE(server.Start(strDir + "/Server", {"-port", std::to_string(ServerProcess::FindFreeUdpPort()), "-noinput"}));
	EXPECT_TRUE(server.WaitForLine(std::string("js ") + game.szValues, 20s)) << server.GetOutput();
	EXPECT_TRUE(server.WaitForLine(std::string("lua ") + game.szValues, 5s)) << server.GetOutput();
	EXPECT_TRUE(server.WaitForLine(std::string("sq ") + game.szValues, 5s)) << server.GetOutput();
	EXPECT_FALSE(server.HasLine("Enums.h(")) << server.GetOutput();
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
}

INSTANTIATE_TEST_SUITE_P(Games, GameHeaders,
	testing::Values(tGameCase{"gta:iii", "VEHICLE_LANDSTALKER, VEHICLE_GHOST, PED_COP, WEAPON_COLT45, WEATHER_FOGGY, RADAR_SPRITE_WEAPON, "
										 "PEDTYPE_GANG_UNKNOWN, PEDTYPE_EMERGENCY, VEHICLEFLAGS_HALOGEN_LIGHTS, VEHADDON_HYDRAULICS, GARAGE_RESPRAY, "
										 "GARAGE_HIDEOUT_THREE, COP_ARMY, LANGUAGE_SPANISH, BLIP_CONTACT_POINT, BLIP_DISPLAY_BOTH, DOOR_REAR_RIGHT, "
										 "VEHBUMPER_REAR, DOOR_STATUS_MISSING, PEDPIECE_HEAD, DRIVINGSTYLE_PLOUGH_THROUGH, MITYPE_PED, "
										 "STREAMSTATE_STARTED, MODE_CAM_ON_A_STRING, MODE_HELICANNON_1STPERSON, OBJECTIVE_ENTER_CAR_AS_DRIVER, "
										 "OBJECTIVE_FLEE_CAR, PEDSTATE_DIE, PEDSTATE_ARRESTED, THREAT_GUN, THREAT_DEADPEDS, PEDSTAT_GEEK_GUY, "
										 "PEDSTAT_OLDSHOPPER, PARTICLE_BOAT_WAKE, PARTICLE_RAINDROP_2D, "
										 "CORONATYPE_STREAK, CAR_WHEEL_RF, CAR_WINDSCREEN, CONTROL_VEHICLE_ACCELERATE, "
										 "CONTROL_SHOW_MOUSE_POINTER_TOGGLE, HELI_TYPE_CATALINA, HELI_STATUS_SHOT_DOWN, "
										 "WALKSTYLE_SHUFFLE, WALKSTYLE_ROCKETRIGHT, CARCLASS_TAXI, CARCLASS_COPS, BRIGHTLIGHT_TRAFFIC_RED, BRIGHTLIGHT_SIREN, "
										 "BRIGHTLIGHT_REAR, PATHNODE_PED_PATH, FLIGHT_MODEL_DODO, FLIGHT_MODEL_SEAPLANE",
						"90,150,1,2,3,20,7,16,32768,4,5,18,3,4,5,3,5,6,3,6,3,6,4,18,44,15,34,48,56,20,25,14,34,40,67,8,1,19,14,40,2,3,6,24,6,17,"
						"3,12,8,1,0,3"},
		tGameCase{"gta:vc", "VEHICLE_LANDSTALKER, VEHICLE_INFERNUS, VEHICLE_VICE_CHEETAH, WEAPON_M4, WEAPON_CAMERA, WEATHER_HURRICANE, "
							"RADAR_SPRITE_TOMMY, VEHICLEFLAGS_GOOD_INSAND, GARAGE_COLLECTCARS_4, GARAGE_HIDEOUT_ELEVEN, COP_ARMY, COP_MIAMIVICE, MITYPE_PED, GS_PLAYING_GAME, "
							"OBJECTIVE_ENTER_CAR_AS_DRIVER, OBJECTIVE_WAIT_ON_FOOT_AT_ICE_CREAM_VAN, PEDSTATE_ABSEIL, PEDSTATE_DEPLOY_STINGER, "
							"EXPLOSION_BOAT, EXPLOSION_HELI_BOMB, PARTICLE_SAND, PARTICLE_HEATHAZE_IN_DIST, CORONATYPE_HEADLIGHT, "
							"CARCLASS_MOTORBIKE, CARCLASS_COPS_BOAT, FLIGHT_MODEL_RCHELI, FLIGHT_MODEL_HELI, CAR_WHEEL_RF, CAR_BONNET",
			"130,141,236,26,36,5,29,67108864,22,31,4,5,7,9,18,54,39,63,5,11,4,82,4,8,21,2,6,1,17"},
		tGameCase{"gta:sa", "VEHICLE_LANDSTALKER, VEHICLE_INFERNUS, VEHICLE_NRG_500, VEHICLE_UTILITY_TRAILER, RADAR_SPRITE_SPRAY, "
							"STAT_MUSCLE, STAT_PISTOL_SKILL, STAT_PEOPLE_WASTED_BY_OTHERS, STAT_BEST_POSITION_LOWRIDER_RACE, "
							"STAT_BEST_TIME_LV_RINGROAD, STAT_MISSION_THE_GREEN_SABRE",
			"400,411,522,611,63,23,69,120,258,295,340"},
		tGameCase{"gta:iv", "WEAPON_M4, WEAPON_SNIPERRIFLE, WEATHER_LIGHTNING, MODEL_INFERNUS, BLIP_SAFEHOUSE, BLIP_FINISH_LINE, BLIP_BASE, WEAPON_SLOT_THROWN, "
							"WEAPON_EXPLOSION, WEAPON_ANYWEAPON, STAT_MISSIONS_FAILED, STAT_FIRES_STARTED, STAT_SODA_DRUNK, "
							"STAT_KILLS_WITH_POOLCUE, STAT_GANG_MEMBER_COUNT, STAT_PLAYING_TIME, STAT_MADE_FROM_MISSIONS, "
							"PICKUP_TYPE_WEAPON, PED_COMPONENT_FACE, VEHICLE_DOOR_TRUNK, VEHICLE_TYRE_REAR_RIGHT, VEHICLE_WINDOW_REAR, "
							"BLIP_DISPLAY_ARROW_AND_MAP, BLIP_TYPE_PICKUP_2, DRIVING_STYLE_IGNORE_LIGHTS, RADIO_VLADIVOSTOK, RADIO_INTEGRITY, "
							"BONE_LEFT_FOOT, BONE_RIGHT_HAND, BONE_HD_FACE_TONGUE_JOINT_B, MODEL_PLAYER, MODEL_M_Y_COP, MODEL_BUZZARD",
			"15,16,7,418536135,29,65,94,8,51,57,254,272,374,377,502,44,93,22,10,5,5,5,4,8,3,11,19,420,1232,43252,1862763509,-183203150,788747387"}),
	[](const testing::TestParamInfo<tGameCase>& info) {
		std::string strName = info.param.szGame + 4;
		return strName;
	});
