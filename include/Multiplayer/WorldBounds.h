// What a client may tell the server about the world: numbers that are finite, and places,
// directions and speeds within the world's bounds. A record that breaks these is dropped whole;
// nothing non-finite is kept or passed on to other clients.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Engine/AstrelMath.h"
#include "Engine/AstrelNative.h"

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

	// A place, rotation, speed, matrix or size a script gives an element: a script error when it
	// is not finite or lies past the bounds, so no client is ever sent one.
	template<class T>
	static bool Check(CNativeState* pState, int32_t iIndex, T* pValue)
	{
		bool bRead;
		if constexpr (std::is_same<T, CVector3D>::value)
			bRead = pState->CheckVector3D(iIndex, pValue);
		else if constexpr (std::is_same<T, CMatrix4x4>::value)
			bRead = pState->CheckMatrix4x4(iIndex, pValue);
		else
			bRead = pState->CheckNumber(iIndex, pValue);
		if (!bRead)
			return false;
		if (IsWithin(*pValue))
			return true;
		return pState->Error("Argument %d must be finite and within %.0f of the world's centre", static_cast<int>(iIndex) + 1,
			static_cast<double>(LIMIT));
	}
};

}
