// An element with a transform and a model.
#pragma once

#include "Engine/AstrelMath.h"
#include "Multiplayer/NetObject.h"
#include "Server/Elements/ElementSettings.h"
#include "Server/GamePacketIds.h"

class CServerEntity : public Astrel3D::CNetObject
{
public:
	static constexpr size_t MAX_BLOB = 1024;

	explicit CServerEntity(Astrel3D::CNetObjectMgr* pManager);

	// Whether two elements are within the distance; elements without a position never are.
	static bool AreWithin(Astrel3D::CNetObject* pA, Astrel3D::CNetObject* pB, float fDistance);
	static bool AreWithin(const Astrel3D::CVector3D& a, const Astrel3D::CVector3D& b, float fDistance);

	bool SetPosition(const Astrel3D::CVector3D& position) override;
	bool GetPosition(Astrel3D::CVector3D* pPosition) const override;
	bool SetRotation(const Astrel3D::CVector3D& rotation) override;
	bool GetRotation(Astrel3D::CVector3D* pRotation) const override;
	virtual void SetHeading(float fHeading);
	virtual float GetHeading() const;
	virtual void SetModelIndex(int32_t iModel);
	void SetInterior(uint8_t ucInterior);

	bool ReadCreatePacket(Astrel3D::Stream* pStream) override;
	bool WriteCreatePacket(Astrel3D::Stream* pStream) override;
	bool ReadSyncPacket(Astrel3D::Stream* pStream) override;
	bool WriteSyncPacket(Astrel3D::Stream* pStream) override;

	// A rotation about z by the heading, in the matrix's row-by-row form.
	void SetHeadingMatrix(float fHeading);

	Astrel3D::CMatrix4x4 m_Matrix;
	int32_t m_iModelIndex = -1;
	uint8_t m_ucInterior = 0;
	int32_t m_iAuxId = -1;
	Astrel3D::CVector3D m_vecAux;
	uint8_t m_ucEntityByte = 0;
	int32_t m_iClientReference = -1;
	uint64_t m_uiBlobLength = 0;
	uint8_t m_Blob[MAX_BLOB] = {};

protected:
	// The game server's settings, from the registry the element was made for.
	const tElementSettings* m_pSettings;
};
