// What a client may tell the server about the world: numbers that are finite, and places,
// directions and speeds within the world's bounds. A record that breaks these is dropped whole;
// nothing non-finite is kept or passed on to other clients.
#pragma once

#include <cmath>
#include <cstddef>

#include "Engine/AstrelMath.h"

namespace Astrel3D {

class CWorldBounds
{
public:
	// No game's map reaches past a few thousand units; this leaves room for any of them.
	static constexpr float LIMIT = 100000.0f;

	static bool IsFinite(float f) { return std::isfinite(f); }
	// False for NaN too.
	static bool IsWithin(float f) { return std::fabs(f) <= LIMIT; }
	static bool IsWithin(const CVector3D& v) { return IsWithin(v.x) && IsWithin(v.y) && IsWithin(v.z); }
	static bool IsWithin(const CMatrix4x4& matrix)
	{
		for (float f : matrix.m)
			if (!IsWithin(f))
				return false;
		return true;
	}
};

}
