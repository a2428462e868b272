/*
 * Keeps the server's world clock, weather, a running timer and a bridge state, and sends them to
 * clients. Process advances the clock from frame time, marks clock and weather for a resend every
 * SYNC_PERIOD, and pushes pending changes to each in-game client. The clock and weather setters
 * only change state and raise the changed flags, so clients see those changes on the next Process.
 * SendWorldState gives one client the whole state at once. Clock arithmetic uses floored division,
 * so negative offsets wrap backward through minutes, hours and days.
 */
#include "Server/World.h"

#include <algorithm>
#include <cmath>

#include "Engine/BinaryWriter.h"
#include "Engine/OS.h"
#include "Multiplayer/NetMachine.h"
#include "Server/GameSettings.h"
#include "Server/GamePacketIds.h"

using namespace Astrel3D;

// Rounds toward negative infinity, unlike C++ division: FloorDiv(-1, 60) is -1, where -1 / 60 is
// 0.
static int64_t FloorDiv(int64_t a, int64_t b)
{
	int64_t q = a / b;
	return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The result takes the divisor's sign, so FloorMod(-1, 60) is 59.
static int64_t FloorMod(int64_t a, int64_t b)
{
	return a - FloorDiv(a, b) * b;
}

CWorld::CWorld(const tServerSettings& settings, const tGameSettings& gameSettings, CNetMachines& machines)
	: m_Settings(settings), m_GameSettings(gameSettings), m_Machines(machines), m_ullLastTimerTick(OS::GetTicks64())
{
}

bool CWorld::IsGameClient(CNetMachine* pClient) const
{
	// Only players in the game: a client still joining gets the whole world once it is ready.
	return pClient && !pClient->m_bConsole && pClient->m_bJoined && pClient->m_GameId == m_Settings.m_iGameId;
}

template<class Send>
void CWorld::ForEachGameClient(Send send)
{
	// Slots are bounded both by the configured player count, with a negative count read as 0, and
	// by MAX_MACHINES.
	int iSlots = std::min(std::max(m_Settings.m_iMaxPlayers, 0), MAX_MACHINES);
	for (int i = 0; i < iSlots; ++i)
	{
		CNetMachine* pClient = m_Machines.MachineAt(i);
		if (IsGameClient(pClient))
			send(pClient);
	}
}

void CWorld::AddDays(int64_t iDays)
{
	int64_t iDay = static_cast<int64_t>(m_iDay) + iDays;
	// Clamped to the int32_t range instead of wrapping.
	m_iDay = static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, iDay)));
}

void CWorld::AddMinutes(int64_t iMinutes)
{
	// Minutes beyond a few thousand years of days only move the (clamped) day counter.
	const int64_t iLimit = int64_t(1) << 50;
	iMinutes = std::max(-iLimit, std::min(iLimit, iMinutes));
	// With minute 50 and hour 23, adding 15 makes t 65, so the minute becomes 5; h becomes 24, so
	// the hour becomes 0 and one day is added. Adding -1 at 00:00 gives 23:59 and takes one day
	// away.
	int64_t t = iMinutes + m_ucMinute;
	m_ucMinute = static_cast<uint8_t>(FloorMod(t, 60));
	int64_t h = FloorDiv(t, 60) + m_ucHour;
	m_ucHour = static_cast<uint8_t>(FloorMod(h, 24));
	AddDays(FloorDiv(h, 24));
}

void CWorld::Process(double dDeltaTime)
{
	_GAssert(dDeltaTime >= 0.0);
	// Negative, NaN or infinite steps count as zero. The test is written as !(x >= 0) because NaN
	// compares false.
	if (!(dDeltaTime >= 0.0) || !std::isfinite(dDeltaTime))
		dDeltaTime = 0.0;
	m_dSyncAccumulator += dDeltaTime;
	uint64_t ullNow = OS::GetTicks64();
	// The timer follows the OS tick count since the previous Process or since construction,
	// independent of dDeltaTime.
	m_llTimer += static_cast<int64_t>(ullNow - m_ullLastTimerTick);
	m_ullLastTimerTick = ullNow;

	// m_dMinuteFraction counts thousandths of a game minute. With a 1 s minute, a 0.25 s step from
	// 900 makes f 1150, so one whole minute is added and 150 remains.
	double f = m_dMinuteFraction + dDeltaTime / m_dMinuteDuration * 1000.0;
	double whole = std::trunc(f / 1000.0);
	m_dMinuteFraction = std::fmod(f, 1000.0);
	AddMinutes(static_cast<int64_t>(whole));

	// Once the accumulated time passes SYNC_PERIOD, the timer is sent and clock and weather are
	// re-sent even when unchanged.
	if (m_dSyncAccumulator > SYNC_PERIOD)
	{
		m_bClockChanged = true;
		m_bWeatherChanged = true;
		ForEachGameClient([this](CNetMachine* pClient) { SyncTimer(pClient); });
		m_dSyncAccumulator = 0.0;
	}
	// The flag is cleared whether or not time sync is on, so a change made while sync is off goes
	// out only at the next periodic resend.
	if (m_bClockChanged)
	{
		if (m_GameSettings.m_bTimeSync)
			ForEachGameClient([this](CNetMachine* pClient) { SyncClock(pClient); });
		m_bClockChanged = false;
	}
	if (m_bWeatherChanged)
	{
		if (m_GameSettings.m_bWeatherSync)
			ForEachGameClient([this](CNetMachine* pClient) { SyncWeather(pClient, m_bForceWeather); });
		m_bWeatherChanged = false;
	}
}

// Each Sync call here sends nothing unless the client is in the game. The bridge is the exception:
// it checks only the console flag and the game id. Weather is always sent as forced here.
void CWorld::SendWorldState(CNetMachine* pClient)
{
	SyncMinuteDuration(pClient);
	if (m_GameSettings.m_bTimeSync)
		SyncClock(pClient);
	if (m_GameSettings.m_bWeatherSync)
		SyncWeather(pClient, true);
	SyncTimer(pClient);
	SyncSSVBridge(pClient);
}

// An out-of-range or non-finite value is rejected and leaves the duration unchanged. A valid one
// is sent to clients at once, not on the next Process.
bool CWorld::SetMinuteDuration(double dSeconds)
{
	if (!std::isfinite(dSeconds) || dSeconds < MIN_MINUTE_DURATION || dSeconds > MAX_MINUTE_DURATION)
		return false;
	m_dMinuteDuration = dSeconds;
	ForEachGameClient([this](CNetMachine* pClient) { SyncMinuteDuration(pClient); });
	return true;
}

// Hours outside 0-23 carry into days: 25 sets hour 1 and adds a day, and -1 sets hour 23 and takes
// a day away. The minute is untouched.
void CWorld::SetHour(int64_t iHour)
{
	AddDays(FloorDiv(iHour, 24));
	m_ucHour = static_cast<uint8_t>(FloorMod(iHour, 24));
	m_bClockChanged = true;
}

// The minute is reset and then added to, so values of 60 or more, or below 0, roll into hours and
// days: 75 gives minute 15 and one more hour.
void CWorld::SetMinute(int64_t iMinute)
{
	m_ucMinute = 0;
	AddMinutes(iMinute);
	m_bClockChanged = true;
}

// Seconds become thousandths of a minute: 90 s gives 1500, so one minute is added and the fraction
// is set to 500. The clamp keeps the value within int64_t before the cast.
void CWorld::SetSecond(double dSecond)
{
	double u = std::trunc(dSecond / 60.0 * 1000.0);
	if (!std::isfinite(u))
		return;
	u = std::max(-9.0e15, std::min(9.0e15, u));
	int64_t iThousandths = static_cast<int64_t>(u);
	m_dMinuteFraction = static_cast<double>(FloorMod(iThousandths, 1000));
	AddMinutes(FloorDiv(iThousandths, 1000));
	m_bClockChanged = true;
}

void CWorld::SetWeather(uint8_t ucWeather)
{
	m_ucWeather = ucWeather;
	// An unforced weather goes out with a flag of 0, a forced one with 1.
	m_bForceWeather = false;
	m_bWeatherChanged = true;
}

void CWorld::ForceWeather(uint8_t ucWeather)
{
	m_ucWeather = ucWeather;
	m_bForceWeather = true;
	m_bWeatherChanged = true;
}

void CWorld::SetBridgeEnabled(bool bEnabled)
{
	// The enabled state is stored as the current timer value, with 1 used when the timer is 0, so
	// enabled never reads as 0.
	m_llBridgeState = bEnabled ? (m_llTimer == 0 ? 1 : m_llTimer) : 0;
	// Sent to every slot up to MAX_MACHINES, not only the player slots that ForEachGameClient
	// walks, and without the joined check.
	for (int i = 0; i < MAX_MACHINES; ++i)
		SyncSSVBridge(m_Machines.MachineAt(i));
}

void CWorld::SyncClock(CNetMachine* pClient)
{
	if (!IsGameClient(pClient))
		return;
	Strong<Packet> pPacket = Adopt(new Packet(GAME_PACKET_CLOCK));
	CBinaryWriter writer(pPacket);
	writer.WriteUInt8(m_ucHour);
	writer.WriteUInt8(m_ucMinute);
	// The fraction goes out as whole thousandths, 0 to 999.
	writer.WriteUInt16(static_cast<uint16_t>(static_cast<int>(m_dMinuteFraction)));
	pClient->SendPacket(pPacket);
}

void CWorld::SyncWeather(CNetMachine* pClient, bool bForce)
{
	if (!IsGameClient(pClient))
		return;
	Strong<Packet> pPacket = Adopt(new Packet(GAME_PACKET_WEATHER));
	CBinaryWriter writer(pPacket);
	writer.WriteUInt8(bForce ? 1 : 0);
	writer.WriteUInt8(m_ucWeather);
	pClient->SendPacket(pPacket);
}

void CWorld::SyncTimer(CNetMachine* pClient)
{
	if (!IsGameClient(pClient))
		return;
	Strong<Packet> pPacket = Adopt(new Packet(GAME_PACKET_TIMER));
	CBinaryWriter(pPacket).WriteInt64(m_llTimer);
	pClient->SendPacket(pPacket);
}

void CWorld::SyncSSVBridge(CNetMachine* pClient)
{
	// Only GTA III has the bridge.
	if (!pClient || pClient->m_bConsole || pClient->m_GameId != 1)
		return;
	Strong<Packet> pPacket = Adopt(new Packet(GAME_PACKET_SSV_BRIDGE));
	CBinaryWriter(pPacket).WriteInt64(m_llBridgeState);
	pClient->SendPacket(pPacket);
}

void CWorld::SyncMinuteDuration(CNetMachine* pClient)
{
	if (!IsGameClient(pClient))
		return;
	Strong<Packet> pPacket = Adopt(new Packet(GAME_PACKET_MINUTE_DURATION));
	// The duration goes out as whole milliseconds, so 2.5 s is sent as 2500.
	CBinaryWriter(pPacket).WriteInt32(static_cast<int32_t>(m_dMinuteDuration * 1000.0));
	pClient->SendPacket(pPacket);
}
