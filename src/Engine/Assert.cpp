/*
 * Reports failed assertions: while g_bAsserts is set, it formats the expression, file, function
 * and line into one message and logs it as an error through the global context, or prints it to
 * stderr when there is no context.
 */
#include "Engine/Assert.h"

#include <cstdio>

#include "Engine/Context.h"

namespace Astrel3D {

bool g_bAsserts = true;

void _GSetAsserts(bool bEnabled)
{
	g_bAsserts = bEnabled;
}

void _GShowAssert(const char* szExpression, const char* szFile, const char* szFunction, int iLine)
{
	if (!g_bAsserts)
		return;
	char szBuffer[LOG_MESSAGE_SIZE];
	snprintf(szBuffer, sizeof(szBuffer), "Assertion failed!\n\nFile: %s\nFunction: %s\nLine: %d\n\nExpression: %s",
		szFile, szFunction, iLine, szExpression);
	if (GGlobal.m_pContext)
		GGlobal.m_pContext->LogError("%s", szBuffer);
	else
		fprintf(stderr, "%s\n", szBuffer);
}

}
