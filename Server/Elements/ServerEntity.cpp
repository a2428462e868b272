/*
 * Server side of a placed entity whose place and rotation live in one 4x4 matrix: entries 12 to 14
 * hold the position and the upper-left 3x3 block holds the rotation. Setters for model and
 * interior tell the object's holders at once. The create packet carries model, interior and one
 * more byte, and each sync carries all sixteen matrix floats, refused whole if any falls outside
 * world bounds.
 */
#include "Server/Elements/ServerEntity.h"

#include <cmath>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Multiplayer/WorldBounds.h"
#include "Server/Elements/ElementSettings.h"

using namespace Astrel3D;

CServerEntity::CServerEntity(CNetObjectMgr* pManager) : CNetObject(pManager)
{
	m_iType = ELEMENT_ENTITY;
	SetFlag(NETFLAG_DISTANCE_STREAMING, true);
	m_pSettings = &ElementSettingsOf(pManager);
	m_fStreamInDistance = m_pSettings->m_fStreamInDistance;
	m_fStreamOutDistance = m_pSettings->m_fStreamOutDistance;
}

bool CServerEntity::SetPosition(const CVector3D& position)
{
	// Only the translation entries change, so the rotation block is kept.
	m_Matrix.m[12] = position.x;
	m_Matrix.m[13] = position.y;
	m_Matrix.m[14] = position.z;
	return true;
}

bool CServerEntity::GetPosition(CVector3D* pPosition) const
{
	*pPosition = CVector3D(m_Matrix.m[12], m_Matrix.m[13], m_Matrix.m[14]);
	return true;
}

bool CServerEntity::SetRotation(const CVector3D& rotation)
{
	float cx = std::cos(rotation.x), sx = std::sin(rotation.x);
	float cy = std::cos(rotation.y), sy = std::sin(rotation.y);
	float cz = std::cos(rotation.z), sz = std::sin(rotation.z);
	// Rx·Ry·Rz in row-by-row form.
	const float rx[9] = {1, 0, 0, 0, cx, sx, 0, -sx, cx};
	const float ry[9] = {cy, 0, -sy, 0, 1, 0, sy, 0, cy};
	const float rz[9] = {cz, sz, 0, -sz, cz, 0, 0, 0, 1};
	float xy[9], xyz[9];
	// Row-major 3x3 products: first Rx times Ry, then that result times Rz.
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c)
			xy[r * 3 + c] = rx[r * 3] * ry[c] + rx[r * 3 + 1] * ry[3 + c] + rx[r * 3 + 2] * ry[6 + c];
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c)
			xyz[r * 3 + c] = xy[r * 3] * rz[c] + xy[r * 3 + 1] * rz[3 + c] + xy[r * 3 + 2] * rz[6 + c];
	// Only entries 0-2, 4-6 and 8-10 are written; entries 3, 7, 11 and the position stay as they
	// were.
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c)
			m_Matrix.m[r * 4 + c] = xyz[r * 3 + c];
	return true;
}

bool CServerEntity::GetRotation(CVector3D* pRotation) const
{
	const float* m = m_Matrix.m;
	float m00 = m[0], m01 = m[1], m02 = m[2], m10 = m[4], m11 = m[5], m12 = m[6], m20 = m[8], m21 = m[9], m22 = m[10];
	float w, x, y, z;
	// Converts the rotation block to a quaternion, taking the branch whose divisor is largest to
	// keep it away from zero. For the identity matrix, trace is 3, s is 4, w is 1 and x, y, z are
	// 0.
	float trace = m00 + m11 + m22;
	if (trace >= m00 && trace >= m11 && trace >= m22)
	{
		float s = std::sqrt(trace + 1.0f) * 2.0f;
		w = 0.25f * s;
		x = (m12 - m21) / s;
		y = (m20 - m02) / s;
		z = (m01 - m10) / s;
	}
	else if (m00 >= m11 && m00 >= m22)
	{
		float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
		w = (m12 - m21) / s;
		x = 0.25f * s;
		y = (m01 + m10) / s;
		z = (m20 + m02) / s;
	}
	else if (m11 >= m22)
	{
		float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
		w = (m20 - m02) / s;
		x = (m01 + m10) / s;
		y = 0.25f * s;
		z = (m12 + m21) / s;
	}
	else
	{
		float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
		w = (m01 - m10) / s;
		x = (m20 + m02) / s;
		y = (m12 + m21) / s;
		z = 0.25f * s;
	}
	// Quaternion to Euler angles; in the identity case all three come out 0.
	pRotation->x = std::atan2(2.0f * (w * x + y * z), 1.0f - 2.0f * (x * x + y * y));
	float sinY = 2.0f * (w * y - z * x);
	// When the sine reaches ±1, the pitch is set to ±π/2 rather than passing asin a value that
	// rounding may push past 1.
	pRotation->y = std::fabs(sinY) >= 1.0f ? std::copysign(static_cast<float>(M_PI) / 2.0f, sinY) : std::asin(sinY);
	pRotation->z = std::atan2(2.0f * (w * z + x * y), 1.0f - 2.0f * (y * y + z * z));
	return true;
}

void CServerEntity::SetHeadingMatrix(float fHeading)
{
	float c = std::cos(fHeading), s = std::sin(fHeading);
	// Writes the first three rows in full: a rotation about z with zero fourth-column entries,
	// leaving the position row untouched.
	const float rows[12] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0};
	for (int i = 0; i < 12; ++i)
		m_Matrix.m[i] = rows[i];
}

void CServerEntity::SetHeading(float fHeading)
{
	SetHeadingMatrix(fHeading);
}

float CServerEntity::GetHeading() const
{
	// Reads back the heading that SetHeadingMatrix stores: for 1.0, m[0] is about 0.540 and m[1]
	// about 0.841, and atan2 returns 1.0.
	return std::atan2(m_Matrix.m[1], m_Matrix.m[0]);
}

void CServerEntity::SetModelIndex(int32_t iModel)
{
	m_iModelIndex = iModel;
	SendToHolders(GAME_PACKET_MODEL, &iModel, sizeof(iModel));
}

void CServerEntity::SetInterior(uint8_t ucInterior)
{
	m_ucInterior = ucInterior;
	SendToHolders(GAME_PACKET_INTERIOR, &ucInterior, sizeof(ucInterior));
}

bool CServerEntity::WriteCreatePacket(Stream* pStream)
{
	if (!CNetObject::WriteCreatePacket(pStream))
		return false;
	CBinaryWriter writer(pStream);
	// This order must match ReadCreatePacket and the readers of derived types that follow it.
	return writer.WriteInt32(m_iModelIndex) && writer.WriteUInt8(m_ucInterior) && writer.WriteUInt8(m_ucEntityByte);
}

bool CServerEntity::ReadCreatePacket(Stream* pStream)
{
	if (!CNetObject::ReadCreatePacket(pStream))
		return false;
	CBinaryReader reader(pStream);
	reader.ReadInt32(&m_iModelIndex);
	reader.ReadUInt8(&m_ucInterior);
	reader.ReadUInt8(&m_ucEntityByte);
	return !reader.HasFailed();
}

bool CServerEntity::WriteSyncPacket(Stream* pStream)
{
	if (!CNetObject::WriteSyncPacket(pStream))
		return false;
	return CBinaryWriter(pStream).WriteSingle(m_Matrix.m, 16);
}

bool CServerEntity::ReadSyncPacket(Stream* pStream)
{
	if (!CNetObject::ReadSyncPacket(pStream))
		return false;
	CMatrix4x4 matrix;
	CBinaryReader reader(pStream);
	reader.ReadSingle(matrix.m, 16);
	if (reader.HasFailed() || !CWorldBounds::IsWithin(matrix))
		return false;
	m_Matrix = matrix;
	return true;
}

bool CServerEntity::AreWithin(CNetObject* pA, CNetObject* pB, float fDistance)
{
	CVector3D a, b;
	return pA->GetPosition(&a) && pB->GetPosition(&b) && AreWithin(a, b, fDistance);
}

bool CServerEntity::AreWithin(const CVector3D& a, const CVector3D& b, float fDistance)
{
	float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
	// Compares squared lengths, so no square root is taken; a gap of (3, 4, 0) with distance 5
	// gives 25 <= 25, which counts as within.
	return dx * dx + dy * dy + dz * dz <= fDistance * fDistance;
}
