// The shared world: game clock, minute length, weather, running timer and the GTA III bridge.
#pragma once

#include <cstdint>

#include "Engine/AstrelReference.h"

struct tGameSettings;
struct tServerSettings;

namespace Astrel3D {
class CNetMachine;
class CNetMachines;
}

class CWorld : public Astrel3D::CBaseObject
{
public:
	// Game minutes last at least 10 ms and at most an hour of real time.
	static constexpr double MIN_MINUTE_DURATION = 0.01;
	static constexpr double MAX_MINUTE_DURATION = 3600.0;
	// Seconds between the periodic re-sends of clock, weather and timer.
	static constexpr double SYNC_PERIOD = 10.0;

	// Tells the clients of the server's game among the machines; the settings say which game and
	// whether clock and weather are kept in step. All three outlive the world.
	CWorld(const tServerSettings& settings, const tGameSettings& gameSettings, Astrel3D::CNetMachines& machines);

	// Advances the clock and timer by a frame, then sends what is due.
	void Process(double dDeltaTime);
	// The whole state for a client that has just become ready: 130, 103, 104 (forced), 109, 110.
	void SendWorldState(Astrel3D::CNetMachine* pClient);

	// False (and nothing changes) for a duration that is not finite or outside the sane range.
	bool SetMinuteDuration(double dSeconds);
	double GetMinuteDuration() const { return m_dMinuteDuration; }
	void SetHour(int64_t iHour);
	void SetMinute(int64_t iMinute);
	void SetSecond(double dSecond);
	void SetDay(int32_t iDay) { m_iDay = iDay; }
	void SetWeather(uint8_t ucWeather);
	void ForceWeather(uint8_t ucWeather);
	void SetBridgeEnabled(bool bEnabled);

	int32_t GetDay() const { return m_iDay; }
	uint8_t GetHour() const { return m_ucHour; }
	uint8_t GetMinute() const { return m_ucMinute; }
	double GetMinuteFraction() const { return m_dMinuteFraction; }
	double GetSecond() const { return static_cast<double>(static_cast<int>(m_dMinuteFraction)) / 1000.0 * 60.0; }
	uint8_t GetWeather() const { return m_ucWeather; }
	bool IsWeatherForced() const { return m_bForceWeather; }
	int64_t GetTimer() const { return m_llTimer; }
	bool IsBridgeEnabled() const { return m_llBridgeState != 0; }

	void SyncClock(Astrel3D::CNetMachine* pClient);
	void SyncWeather(Astrel3D::CNetMachine* pClient, bool bForce);
	void SyncTimer(Astrel3D::CNetMachine* pClient);
	void SyncSSVBridge(Astrel3D::CNetMachine* pClient);
	void SyncMinuteDuration(Astrel3D::CNetMachine* pClient);

private:
	// Adds whole minutes with their carries into hours and days, in 64 bits and clamped.
	void AddMinutes(int64_t iMinutes);
	void AddDays(int64_t iDays);
	template<class Send>
	void ForEachGameClient(Send send);
	bool IsGameClient(Astrel3D::CNetMachine* pClient) const;

	const tServerSettings& m_Settings;
	const tGameSettings& m_GameSettings;
	Astrel3D::CNetMachines& m_Machines;
	uint8_t m_ucWeather = 0;
	bool m_bForceWeather = false;
	bool m_bWeatherChanged = false;
	int32_t m_iDay = 0;
	uint8_t m_ucHour = 0;
	uint8_t m_ucMinute = 0;
	double m_dMinuteFraction = 0.0;
	double m_dMinuteDuration = 1.0;
	bool m_bClockChanged = false;
	uint64_t m_ullLastTimerTick;
	int64_t m_llTimer = 0;
	int64_t m_llBridgeState = 1;
	double m_dSyncAccumulator = 0.0;
};
