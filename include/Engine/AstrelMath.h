// Plain vector and matrix values carried by script values.
#pragma once

#include "Engine/Vector3D.h"

namespace Astrel3D {

struct CVector2D
{
	float x = 0.0f;
	float y = 0.0f;

	CVector2D() = default;
	CVector2D(float fX, float fY) : x(fX), y(fY) {}
	bool operator==(const CVector2D& o) const { return x == o.x && y == o.y; }
	bool operator!=(const CVector2D& o) const { return !(*this == o); }
};

struct CVector4D
{
	float x = 0.0f;
	float y = 0.0f;
	float z = 0.0f;
	float w = 0.0f;
};

// Row by row: row r, column c at index 4r + c.
struct CMatrix4x4
{
	float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

	bool operator==(const CMatrix4x4& o) const
	{
		for (int i = 0; i < 16; ++i)
			if (m[i] != o.m[i])
				return false;
		return true;
	}
};

}
