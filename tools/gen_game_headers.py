#!/usr/bin/env python3
"""Writes the game definition headers under data/builtin/GTAInterface/.

Each header holds enums in the grammar the server's definition parser reads (every entry ends
with a comma; values count on from the last one given), with CR LF line ends. The values are
facts of the games; data/builtin/README says where each family was checked. Enums are listed in
the order the server's documentation gives them; an enum it names that is not here yet is left
out, not guessed.
"""
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data', 'builtin', 'GTAInterface')


def joaat(text):
    """The hash GTA IV names its models by (Jenkins one-at-a-time of the lower-case name)."""
    h = 0
    for c in text.lower().encode():
        h = (h + c) & 0xFFFFFFFF
        h = (h + (h << 10)) & 0xFFFFFFFF
        h ^= h >> 6
    h = (h + (h << 3)) & 0xFFFFFFFF
    h ^= h >> 11
    h = (h + (h << 15)) & 0xFFFFFFFF
    return h


def counted(prefix, names, first=0):
    """Entries numbered from `first`; a None name leaves its number unused."""
    out = []
    for i, name in enumerate(names):
        if name is not None:
            out.append((prefix + name, first + i))
    return out


def flags(prefix, names):
    return [(prefix + name, '0x%08X' % (1 << i)) for i, name in enumerate(names)]


class Header:
    def __init__(self, game):
        self.lines = ['#pragma once', '', '// ' + game, '// This file gets parsed at runtime by the reflection system.', '',
                      '#include <inttypes.h>', '']

    def enum(self, name, entries, kind='int32_t'):
        self.lines.append('enum %s : %s' % (name, kind))
        self.lines.append('{')
        last = None
        for entry in entries:
            key, value = entry
            if isinstance(value, int) and last is not None and isinstance(last, int) and value == last + 1:
                self.lines.append('\t%s,' % key)
            else:
                self.lines.append('\t%s = %s,' % (key, value))
            last = value if isinstance(value, int) else None
        self.lines.append('};')
        self.lines.append('')

    def write(self, name):
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write('\r\n'.join(self.lines).encode('ascii'))


def split(text):
    return [None if word == '-' else word for word in text.split()]


# ---------------------------------------------------------------- GTA III
III_VEHICLE_FLAGS = split('1G_BOOST 2G_BOOST REV_BONNET HANGING_BOOT NO_DOORS IS_VAN IS_BUS IS_LOW DBL_EXHAUST TAILGATE_BOOT '
                          'NOSWING_BOOT NONPLAYER_STABILISER NEUTRALHANDLING HAS_NO_ROOF IS_BIG HALOGEN_LIGHTS')
VC_VEHICLE_FLAGS = III_VEHICLE_FLAGS + split('IS_BIKE IS_HELI IS_PLANE IS_BOAT NO_EXHAUST REARWHEEL_1ST HANDBRAKE_TYRE SIT_IN_BOAT '
                                             'FAT_REARW NARROW_FRONTW GOOD_INSAND')

III_PEDS = split('''PLAYER COP SWAT FBI ARMY MEDIC FIREMAN MALE01 TAXI_D PIMP GANG01 GANG02 GANG03 GANG04 GANG05 GANG06 GANG07
GANG08 GANG09 GANG10 GANG11 GANG12 GANG13 GANG14 CRIMINAL01 CRIMINAL02 SPECIAL01 SPECIAL02 SPECIAL03 SPECIAL04 MALE02 MALE03
FATMALE01 FATMALE02 FEMALE01 FEMALE02 FEMALE03 FATFEMALE01 FATFEMALE02 PROSTITUTE PROSTITUTE2 P_MAN1 P_MAN2 P_WOM1 P_WOM2
CT_MAN1 CT_MAN2 CT_WOM1 CT_WOM2 LI_MAN1 LI_MAN2 LI_WOM1 LI_WOM2 DOCKER1 DOCKER2 SCUM_MAN SCUM_WOM WORKER1 WORKER2 B_MAN1
B_MAN2 B_MAN3 B_WOM1 B_WOM2 B_WOM3 MOD_MAN MOD_WOM ST_MAN ST_WOM FAN_MAN1 FAN_MAN2 FAN_WOM HOS_MAN HOS_WOM CONST1 CONST2
SHOPPER1 SHOPPER2 SHOPPER3 STUD_MAN STUD_WOM CAS_MAN CAS_WOM BUSKER1 BUSKER2 BUSKER3 BUSKER4''')

III_VEHICLES = split('''LANDSTALKER IDAHO STINGER LINERUNNER PERENNIAL SENTINEL PATRIOT FIRETRUCK TRASHMASTER STRETCH MANANA
INFERNUS BLISTA PONY MULE CHEETAH AMBULANCE FBI_CAR MOONBEAM ESPERANTO TAXI KURUMA BOBCAT MR_WHOOPEE BF_INJECTION CORPSE POLICE
ENFORCER SECURICAR BANSHEE PREDATOR BUS RHINO BARRACKS_OL TRAIN POLICE_HELI DODO COACH CABBIE STALLION RUMPO RC_BANDIT
TRIAD_FISH_VAN MR_WONGS MAFIA_SENTINEL YARDIE_LOBO YAKUZA_STINGER DIABLO_STALLION CARTEL_CRUISER HOODS_RUMPO_XL AIRTRAIN
DEAD_DODO SPEEDER REEFER PANLANTIC FLATBED YANKEE ESCAPE BORGNINE TOYZ GHOST''')

III_WEAPONS = split('UNARMED BASEBALLBAT COLT45 UZI SHOTGUN AK47 M16 SNIPERRIFLE ROCKETLAUNCHER FLAMETHROWER MOLOTOV GRENADE '
                    'DETONATOR HELICANNON')

III_RADAR_SPRITES = split('NONE ASUKA BOMB CAT CENTRE COPCAR DON EIGHT EL ICE JOEY KENJI LIZ LUIGI NORTH RAY SAL SAVE SPRAY '
                          'TONY WEAPON')

III_PICKUPS = split('NONE IN_SHOP ON_STREET ONCE ONCE_TIMEOUT COLLECTABLE1 IN_SHOP_OUT_OF_STOCK MONEY MINE_INACTIVE MINE_ARMED '
                    'NAUTICAL_MINE_INACTIVE NAUTICAL_MINE_ARMED FLOATINGPACKAGE FLOATINGPACKAGE_FLOATING ON_STREET_SLOW')


def gta3():
    h = Header('Grand Theft Auto III')
    h.enum('eVehicleAddon', counted('VEHADDON_', split('NONE HOSE CANNON BOATCANNON HYDRAULICS')))
    h.enum('eVehicleFlags', flags('VEHICLEFLAGS_', III_VEHICLE_FLAGS), 'uint32_t')
    h.enum('eEntityStatus', counted('STATUS_', split('PLAYER PLAYER_PLAYBACKFROMBUFFER SIMPLE PHYSICS ABANDONED WRECKED '
                                                      'TRAIN_MOVING TRAIN_NOT_MOVING HELI PLANE PLAYER_REMOTE PLAYER_DISABLED')))
    peds = counted('PEDTYPE_', split('PLAYER1 PLAYER2 PLAYER3 PLAYER4 CIVMALE CIVFEMALE COP GANG1 GANG2 GANG3 GANG4 GANG5 GANG6 '
                                     'GANG7 GANG8 GANG9'))
    peds += [('PEDTYPE_GANG_UNKNOWN', 'PEDTYPE_GANG1'), ('PEDTYPE_GANG_MAFIA', 'PEDTYPE_GANG1'), ('PEDTYPE_GANG_TRIAD', 'PEDTYPE_GANG2'),
             ('PEDTYPE_GANG_DIABLO', 'PEDTYPE_GANG3'), ('PEDTYPE_GANG_YAKUZA', 'PEDTYPE_GANG4'), ('PEDTYPE_GANG_YARDIE', 'PEDTYPE_GANG5'),
             ('PEDTYPE_GANG_COLOMBIAN', 'PEDTYPE_GANG6'), ('PEDTYPE_GANG_HOOD', 'PEDTYPE_GANG7')]
    peds += counted('PEDTYPE_', split('EMERGENCY FIREMAN CRIMINAL UNUSED1 PROSTITUTE SPECIAL UNUSED2'), 16)
    h.enum('ePedType', peds)
    h.enum('eEntityType', counted('ENTITY_TYPE_', split('NOTHING BUILDING VEHICLE PED OBJECT DUMMY')))
    h.enum('eVehicleType', counted('VEHICLE_TYPE_', split('CAR BOAT TRAIN HELI PLANE BIKE')))
    h.enum('eModelPed', counted('PED_', III_PEDS))
    h.enum('eModelVehicle', counted('VEHICLE_', III_VEHICLES, 90))
    h.enum('eWeather', counted('WEATHER_', split('SUNNY CLOUDY RAINY FOGGY')))
    h.enum('eExplosion', counted('EXPLOSION_', split('GRENADE MOLOTOV ROCKET CAR CAR_QUICK HELI MINE BARREL TANK_GRENADE HELI_BOMB')))
    h.enum('eWeapon', counted('WEAPON_', III_WEAPONS))
    h.enum('eIsland', counted('ISLAND_', split('NONE PORTLAND STAUNTON SHORESIDE')))
    h.enum('eRadioStation', counted('RADIO_', split('HEAD_RADIO DOUBLE_CLEF JAH_RADIO RISE_FM LIPS_106 GAME_FM MSX_FM FLASHBACK '
                                                     'CHATTERBOX USERTRACK POLICE OFF')))
    h.enum('eFade', counted('FADE_', split('OUT IN')))
    h.enum('eRadarSprite', counted('RADAR_SPRITE_', III_RADAR_SPRITES))
    h.enum('eBlipColour', counted('BLIP_COLOUR_', split('RED GREEN BLUE WHITE YELLOW PURPLE CYAN')))
    h.enum('ePickupType', counted('PICKUP_', III_PICKUPS))
    h.write('GTAIIIEnums.h')


# ---------------------------------------------------------------- GTA Vice City
VC_VEHICLES = split('''LANDSTALKER IDAHO STINGER LINERUNNER PERENNIAL SENTINEL RIO FIRETRUCK TRASHMASTER STRETCH MANANA
INFERNUS VOODOO PONY MULE CHEETAH AMBULANCE FBI_WASHINGTON MOONBEAM ESPERANTO TAXI WASHINGTON BOBCAT MR_WHOOPEE BF_INJECTION
HUNTER POLICE ENFORCER SECURICAR BANSHEE PREDATOR BUS RHINO BARRACKS_OL CUBAN_HERMES CHOPPER ANGEL COACH CABBIE STALLION RUMPO
RC_BANDIT ROMEROS_HEARSE PACKER SENTINEL_XS ADMIRAL SQUALO SEA_SPARROW PIZZA_BOY GANG_BURRITO AIRTRAIN DEADDODO SPEEDER REEFER
TROPIC FLATBED YANKEE CADDY ZEBRA_CAB TOP_FUN SKIMMER PCJ_600 FAGGIO FREEWAY RC_BARON RC_RAIDER GLENDALE OCEANIC SANCHEZ
SPARROW PATRIOT LOVE_FIST COAST_GUARD DINGHY HERMES SABRE SABRE_TURBO PHOENIX WALTON REGINA COMET DELUXO BURRITO SPAND_EXPRESS
MARQUIS BAGGAGE_HANDLER KAUFMAN_CAB MAVERICK VCN_MAVERICK RANCHER FBI_RANCHER VIRGO GREENWOOD JETMAX HOTRING_RACER SANDKING
BLISTA_COMPACT POLICE_MAVERICK BOXVILLE BENSON MESA_GRANDE RC_GOBLIN HOTRING_RACER_A HOTRING_RACER_B BLOODRING_BANGER_A
BLOODRING_BANGER_B VICE_CHEETAH''')

VC_WEAPONS = split('''UNARMED BRASSKNUCKLE SCREWDRIVER GOLFCLUB NIGHTSTICK KNIFE BASEBALLBAT HAMMER CLEAVER MACHETE KATANA
CHAINSAW GRENADE DETONATOR_GRENADE TEARGAS MOLOTOV ROCKET COLT45 PYTHON SHOTGUN SPAS12_SHOTGUN STUBBY_SHOTGUN TEC9 UZI
SILENCED_INGRAM MP5 M4 RUGER SNIPERRIFLE LASERSCOPE ROCKETLAUNCHER FLAMETHROWER M60 MINIGUN DETONATOR HELICANNON CAMERA''')

VC_RADAR_SPRITES = split('''NONE CENTRE MAP_HERE NORTH AVERY BIKER CORTEZ DIAZ KENT LAWYER PHIL BIKERS BOATYARD MALIBUCLUB
CUBANS FILM GUN HAITIANS HARDWARE SAVEHOUSE STRIPCLUB ICE KCABS LOVEFIST PRINTWORKS PROPERTY SUNYARD SPRAY TSHIRT TOMMY PHONE
RADIO_WILDSTYLE RADIO_FLASH RADIO_KCHAT RADIO_FEVER RADIO_VROCK RADIO_VCPR RADIO_ESPANTOSO RADIO_EMOTION RADIO_WAVE''')


def gtavc():
    h = Header('Grand Theft Auto: Vice City')
    h.enum('eVehicleFlags', flags('VEHICLEFLAGS_', VC_VEHICLE_FLAGS), 'uint32_t')
    h.enum('eEntityStatus', counted('STATUS_', split('PLAYER PLAYER_PLAYBACKFROMBUFFER SIMPLE PHYSICS ABANDONED WRECKED '
                                                      'TRAIN_MOVING TRAIN_NOT_MOVING HELI PLANE PLAYER_REMOTE PLAYER_DISABLED')))
    peds = counted('PEDTYPE_', split('PLAYER1 PLAYER2 PLAYER3 PLAYER4 CIVMALE CIVFEMALE COP GANG1 GANG2 GANG3 GANG4 GANG5 GANG6 '
                                     'GANG7 GANG8 GANG9'))
    peds += [('PEDTYPE_GANG_UNKNOWN', 'PEDTYPE_GANG1'), ('PEDTYPE_GANG_CUBAN', 'PEDTYPE_GANG1'), ('PEDTYPE_GANG_HAITIAN', 'PEDTYPE_GANG2'),
             ('PEDTYPE_GANG_STREET', 'PEDTYPE_GANG3'), ('PEDTYPE_GANG_DIAZ', 'PEDTYPE_GANG4'), ('PEDTYPE_GANG_SECURITY', 'PEDTYPE_GANG5'),
             ('PEDTYPE_GANG_BIKER', 'PEDTYPE_GANG6'), ('PEDTYPE_GANG_PLAYER', 'PEDTYPE_GANG7'), ('PEDTYPE_GANG_GOLFER', 'PEDTYPE_GANG8')]
    peds += counted('PEDTYPE_', split('EMERGENCY FIREMAN CRIMINAL UNUSED1 PROSTITUTE SPECIAL'), 16)
    h.enum('ePedType', peds)
    h.enum('eEntityType', counted('ENTITY_TYPE_', split('NOTHING BUILDING VEHICLE PED OBJECT DUMMY')))
    h.enum('eVehicleType', counted('VEHICLE_TYPE_', split('CAR BOAT TRAIN HELI PLANE BIKE')))
    h.enum('eModelVehicle', counted('VEHICLE_', VC_VEHICLES, 130))
    h.enum('eWeather', counted('WEATHER_', split('SUNNY CLOUDY RAINY FOGGY EXTRA_SUNNY HURRICANE EXTRACOLOURS')))
    h.enum('eWeapon', counted('WEAPON_', VC_WEAPONS))
    h.enum('eIsland', counted('ISLAND_', split('NONE BEACH MAINLAND')))
    h.enum('eRadioStation', counted('RADIO_', split('WILDSTYLE FLASH_FM KCHAT FEVER V_ROCK VCPR ESPANTOSO EMOTION WAVE '
                                                     'USERTRACK POLICE OFF')))
    h.enum('eFade', counted('FADE_', split('OUT IN')))
    h.enum('eRadarSprite', counted('RADAR_SPRITE_', VC_RADAR_SPRITES))
    h.write('GTAVCEnums.h')


# ---------------------------------------------------------------- GTA San Andreas
SA_VEHICLES = split('''LANDSTALKER BRAVURA BUFFALO LINERUNNER PERENNIAL SENTINEL DUMPER FIRETRUCK TRASHMASTER STRETCH MANANA
INFERNUS VOODOO PONY MULE CHEETAH AMBULANCE LEVIATHAN MOONBEAM ESPERANTO TAXI WASHINGTON BOBCAT MR_WHOOPEE BF_INJECTION HUNTER
PREMIER ENFORCER SECURICAR BANSHEE PREDATOR BUS RHINO BARRACKS HOTKNIFE ARTICLE_TRAILER PREVION COACH CABBIE STALLION RUMPO
RC_BANDIT ROMERO PACKER MONSTER ADMIRAL SQUALO SEASPARROW PIZZABOY TRAM ARTICLE_TRAILER_2 TURISMO SPEEDER REEFER TROPIC FLATBED
YANKEE CADDY SOLAIR BERKLEYS_RC_VAN SKIMMER PCJ_600 FAGGIO FREEWAY RC_BARON RC_RAIDER GLENDALE OCEANIC SANCHEZ SPARROW PATRIOT
QUAD COASTGUARD DINGHY HERMES SABRE RUSTLER ZR_350 WALTON REGINA COMET BMX BURRITO CAMPER MARQUIS BAGGAGE DOZER MAVERICK
NEWS_CHOPPER RANCHER FBI_RANCHER VIRGO GREENWOOD JETMAX HOTRING_RACER SANDKING BLISTA_COMPACT POLICE_MAVERICK BOXVILLE BENSON
MESA RC_GOBLIN HOTRING_RACER_A HOTRING_RACER_B BLOODRING_BANGER RANCHER_LURE SUPER_GT ELEGANT JOURNEY BIKE MOUNTAIN_BIKE BEAGLE
CROPDUST STUNT TANKER ROADTRAIN NEBULA MAJESTIC BUCCANEER SHAMAL HYDRA FCR_900 NRG_500 HPV1000 CEMENT_TRUCK TOW_TRUCK FORTUNE
CADRONA FBI_TRUCK WILLARD FORKLIFT TRACTOR COMBINE FELTZER REMINGTON SLAMVAN BLADE FREIGHT STREAK VORTEX VINCENT BULLET CLOVER
SADLER FIRETRUCK_LA HUSTLER INTRUDER PRIMO CARGOBOB TAMPA SUNRISE MERIT UTILITY NEVADA YOSEMITE WINDSOR MONSTER_A MONSTER_B
URANUS JESTER SULTAN STRATUM ELEGY RAINDANCE RC_TIGER FLASH TAHOMA SAVANNA BANDITO FREIGHT_FLAT STREAK_CARRIAGE KART MOWER
DUNERIDE SWEEPER BROADWAY TORNADO AT_400 DFT_30 HUNTLEY STAFFORD BF_400 NEWSVAN TUG PETROL_TRAILER EMPEROR WAYFARER EUROS HOTDOG
CLUB FREIGHT_BOX ARTICLE_TRAILER_3 ANDROMADA DODO RC_CAM LAUNCH POLICE_LS POLICE_SF POLICE_LV POLICE_RANGER PICADOR SWAT_VAN
ALPHA PHOENIX GLENDALE_DAMAGED SADLER_DAMAGED BAGGAGE_TRAILER_A BAGGAGE_TRAILER_B TUG_STAIRS BOXBURG FARM_TRAILER
UTILITY_TRAILER''')

SA_RADAR_SPRITES = split('''NONE WHITE CENTRE MAP_HERE NORTH AIRYARD AMMUGUN BARBERS BIGSMOKE BOATYARD BURGERSHOT BULLDOZER
CATALINAPINK CESARVIAPANDO CHICKEN CJ CRASH1 DINER EMMETGUN ENEMYATTACK FIRE GIRLFRIEND HOSPITAL LOCO MADDOG MAFIACASINO MCSTRAP
MODGARAGE OGLOC PIZZA POLICE PROPERTYG PROPERTYR RACE RYDER SAVEGAME SCHOOL QMARK SWEET TATTOO THETRUTH WAYPOINT TORENORANCH
TRIADS TRIADSCASINO TSHIRT WOOZIE ZERO DATEDISCO DATEDRINK DATEFOOD TRUCK CASH FLAG GYM IMPOUND RUNWAY_LIGHT RUNWAY GANG_B GANG_P
GANG_Y GANG_N GANG_G SPRAY''')


def gtasa():
    h = Header('Grand Theft Auto: San Andreas')
    h.enum('eEntityStatus', counted('STATUS_', split('PLAYER PLAYER_PLAYBACKFROMBUFFER SIMPLE PHYSICS ABANDONED WRECKED '
                                                      'TRAIN_MOVING TRAIN_NOT_MOVING HELI PLANE PLAYER_REMOTE PLAYER_DISABLED '
                                                      'TRAILER SIMPLE_TRAILER')))
    h.enum('eVehicleSubtype', counted('VEHICLE_SUBTYPE_', split('AUTOMOBILE MONSTERTRUCK QUAD HELI PLANE BOAT TRAIN FAKE_HELI '
                                                                'FAKE_PLANE BIKE BMX TRAILER')))
    h.enum('eModelVehicle', counted('VEHICLE_', SA_VEHICLES, 400))
    h.enum('eRadarSprite', counted('RADAR_SPRITE_', SA_RADAR_SPRITES))
    h.write('GTASAEnums.h')


# ---------------------------------------------------------------- GTA IV
IV_WEAPONS = split('''UNARMED BASEBALLBAT POOLCUE KNIFE GRENADE MOLOTOV ROCKET PISTOL UNUSED0 DEAGLE SHOTGUN BARETTA MICRO_UZI
MP5 AK47 M4 SNIPERRIFLE M40A1 RLAUNCHER FTHROWER MINIGUN''')

IV_VEHICLES = '''admiral airtug ambulance banshee benson biff blista bobcat boxville buccaneer burrito burrito2 bus cabby
cavalcade chavos cognoscenti comet coquette dilettante dukes emperor emperor2 esperanto faction fbi feltzer feroci feroci2
firetruk flatbed fortune forklift futo fxt habanero hakumai huntley infernus ingot intruder landstalker lokus manana marbella
merit minivan moonbeam mrtasty mule noose nstockade oracle packer patriot perennial perennial2 peyote phantom pinnacle pmp600
police police2 polpatriot pony premier pres primo pstockade rancher rebla ripley romero rom ruiner sabre sabre2 sabregt schafter
sentinel solair speedo stalion steed stockade stratum stretch sultan sultanrs supergt taxi taxi2 trash turismo uranus vigero
vigero2 vincent virgo voodoo washington willard yankee bobber faggio hellfury nrg900 pcj sanchez zombieb annihilator maverick
polmav tourmav dinghy jetmax marquis predator reefer squalo tuga tropic cablecar subway_lo subway_hi'''.split()


def signed_hex(value):
    return '0x%08X' % value


def gtaiv():
    h = Header('Grand Theft Auto IV')
    h.enum('eWeapon', counted('WEAPON_', IV_WEAPONS))
    h.enum('eModel', [('MODEL_' + name.upper(), signed_hex(joaat(name))) for name in IV_VEHICLES], 'uint32_t')
    h.enum('eWeather', counted('WEATHER_', split('EXTRA_SUNNY SUNNY SUNNY_WINDY CLOUDY RAINING DRIZZLE FOGGY LIGHTNING')))
    h.write('GTAIVEnums.h')


if __name__ == '__main__':
    os.makedirs(OUT, exist_ok=True)
    gta3()
    gtavc()
    gtasa()
    gtaiv()
