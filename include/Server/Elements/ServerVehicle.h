// A vehicle: occupants, colours, locks, engine, health and damage.
#pragma once

#include "Server/Elements/ServerPed.h"
#include "Server/Elements/ServerPhysical.h"

struct tVehicleDamage
{
	uint8_t m_ucKind = 0;
	uint8_t m_rgA[6] = {};
	uint8_t m_rgB[4] = {};
	uint8_t m_rgC[7] = {};
	uint8_t m_rgD[4] = {};

	bool Write(Astrel3D::Stream* pStream) const;
	bool Read(Astrel3D::Stream* pStream);
};

class CServerVehicle : public CServerPhysical
{
public:

	explicit CServerVehicle(Astrel3D::CNetObjectMgr* pManager) : CServerPhysical(pManager) { m_iType = Astrel3D::ELEMENT_VEHICLE; }

	bool ReadCreatePacket(Astrel3D::Stream* pStream) override;
	bool WriteCreatePacket(Astrel3D::Stream* pStream) override;
	bool ReadSyncPacket(Astrel3D::Stream* pStream) override;
	bool WriteSyncPacket(Astrel3D::Stream* pStream) override;
	bool CanSendSync() override;
	bool CanSendSync(Astrel3D::CNetMachine* pClient) override;
	void SetModelIndex(int32_t iModel) override;
	// Occupants step out before clients learn that the vehicle is gone.
	void OnDestroying() override;

	void ApplyColourChanges();
	void Fix();
	void SetDoorsLocked(int32_t iStatus);
	void SetEngine(bool bEngine);
	// One of the model's usual colour combinations; false (and a warning) when it has none.
	bool RandomiseColours();
	// The ped in the seat, if it still names this vehicle and seat.
	CServerPed* GetOccupant(uint8_t ucSeat) const;
	bool HasOccupant() const;

	float m_fHealth = 1000.0f;
	uint8_t m_rgVehicleValues[3][4] = {};
	bool m_bVehicleFlag = false;
	bool m_bStrongGrip = false;
	bool m_bEngine = false;
	bool m_bSyncerToggle = false;
	uint8_t m_rgucColours[4] = {};
	bool m_bRGBColours = false;
	int32_t m_rgiRGBColours[4] = {};
	int32_t m_iLockedStatus = 1;
	bool m_bVehicleFlag2 = false;
	uint8_t m_VehicleValue4[4] = {};
	tVehicleDamage m_Damage;
	uint8_t m_ucExtraFlags = 0;
	float m_fExtra1 = 0.0f;
	float m_fExtra2 = 0.0f;
	Astrel3D::Weak<CServerPed> m_Occupants[9];

protected:
	bool WriteVehicleCreate(Astrel3D::Stream* pStream);
	bool ReadVehicleCreate(Astrel3D::Stream* pStream);
};
