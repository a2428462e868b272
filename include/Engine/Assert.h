// Assertions that only log; the server switches them off at start.
#pragma once

namespace Astrel3D {

extern bool g_bAsserts;

void _GSetAsserts(bool bEnabled);
void _GShowAssert(const char* szExpression, const char* szFile, const char* szFunction, int iLine);

}

#define _GAssert(expr) \
	do { if (!(expr)) ::Astrel3D::_GShowAssert(#expr, __FILE__, __func__, __LINE__); } while (0)
