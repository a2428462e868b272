// A ped: health, armour, weapons, and the vehicle it sits in or is entering.
#pragma once

#include "Server/Elements/ServerPhysical.h"

enum eVehicleEnteringState : int32_t
{
	VEHICLE_STATE_NONE = 0,
	VEHICLE_STATE_ENTERING = 1,
	VEHICLE_STATE_ENTERING2 = 2,
	VEHICLE_STATE_INSIDE = 3,
	VEHICLE_STATE_EXITING = 4,
};

class CServerVehicle;

class CServerPed : public CServerPhysical
{
public:
	// Seats 0 to 8; 0 is the driver's.
	static constexpr uint8_t SEAT_COUNT = 9;
	// How far from a vehicle a ped may be to enter it, or to claim its driver's seat by sync.
	static constexpr float MAX_VEHICLE_REACH = 30.0f;

	explicit CServerPed(Astrel3D::CNetObjectMgr* pManager) : CServerPhysical(pManager) { m_iType = Astrel3D::ELEMENT_PED; }

	bool ReadCreatePacket(Astrel3D::Stream* pStream) override;
	bool WriteCreatePacket(Astrel3D::Stream* pStream) override;
	bool ReadSyncPacket(Astrel3D::Stream* pStream) override;
	bool WriteSyncPacket(Astrel3D::Stream* pStream) override;
	// In a vehicle, a ped exists on a client exactly when the vehicle does.
	bool CanExistForMachine(Astrel3D::CNetMachine* pClient) override;
	// A destroyed ped, a departed player's too, sits in no vehicle any more.
	void Remove() override;
	void SetHeading(float fHeading) override;
	float GetHeading() const override { return m_fHeading; }

	void SetVehicleEnteringState(CServerVehicle* pVehicle, uint8_t ucSeat, int32_t iState);
	void GiveWeapon(int32_t iWeapon, int32_t iAmmunition, bool bMakeCurrent);
	// The vehicle the ped names, when that id is a vehicle.
	CServerVehicle* GetVehicle() const;

	int32_t m_iPedKind = 0;
	float m_fCurrentHeading = 0.0f;
	float m_fHeading = 0.0f;
	float m_fHealth = 100.0f;
	float m_fArmour = 0.0f;
	uint8_t m_ucPedByte = 0;
	int32_t m_eVehicleEnteringState = VEHICLE_STATE_NONE;
	int32_t m_iVehicleId = -1;
	uint8_t m_ucSeat = 0;
	uint16_t m_usWeapon = 0;
	uint16_t m_usAmmunition = 0;
	uint16_t m_usClipAmmunition = 0;
	uint8_t m_ucWeaponState = 0;
	uint64_t m_uiPedBlobLength = 0;
	uint8_t m_PedBlob[MAX_BLOB] = {};
};
