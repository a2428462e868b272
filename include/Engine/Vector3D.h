/*
 * A plain three-float vector, zeroed by default, compared component by component.
 */
#pragma once

namespace Astrel3D {

struct CVector3D
{
	float x = 0.0f;
	float y = 0.0f;
	float z = 0.0f;

	CVector3D() = default;
	CVector3D(float fX, float fY, float fZ) : x(fX), y(fY), z(fZ) {}
	/* Exact float comparison with no tolerance: 0.0f equals -0.0f, and a NaN component never
	   compares equal. */
	bool operator==(const CVector3D& o) const { return x == o.x && y == o.y && z == o.z; }
	bool operator!=(const CVector3D& o) const { return !(*this == o); }
};

}
