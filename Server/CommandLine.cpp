#include "Server/CommandLine.h"

#include <strings.h>

#include <cstdlib>

static int ReadNumber(const char* szText)
{
	// strtol as the operator would expect: text that is not a number reads as 0.
	return static_cast<int>(std::strtol(szText, nullptr, 10));
}

tCommandLine ParseCommandLine(int argc, const char* const* argv)
{
	tCommandLine commandLine;
	for (int i = 0; i < argc; ++i)
	{
		const char* szArg = argv[i];
		if (!szArg)
			continue;
		// A value-taking option consumes the next element, whatever it looks like.
		const char* szValue = i + 1 < argc ? argv[i + 1] : nullptr;
		bool bTakesValue = true;
		if (strcasecmp(szArg, "-config") == 0)
		{
			if (szValue)
				commandLine.m_strConfigPath = szValue;
		}
		else if (strcasecmp(szArg, "-port") == 0)
		{
			if (szValue)
				commandLine.m_Port.Set(ReadNumber(szValue));
		}
		else if (strcasecmp(szArg, "-httpport") == 0)
		{
			if (szValue)
				commandLine.m_HTTPPort.Set(ReadNumber(szValue));
		}
		else if (strcasecmp(szArg, "-rconport") == 0)
		{
			if (szValue)
				commandLine.m_RConPort.Set(ReadNumber(szValue));
		}
		else if (strcasecmp(szArg, "-maxplayers") == 0)
		{
			if (szValue)
				commandLine.m_MaxPlayers.Set(ReadNumber(szValue));
		}
		else if (strcasecmp(szArg, "-bindip") == 0)
		{
			if (szValue)
				commandLine.m_BindIP.Set(szValue);
		}
		else
		{
			bTakesValue = false;
			if (strcasecmp(szArg, "-dumpdoc") == 0)
				commandLine.m_bDumpDoc = true;
			else if (strcasecmp(szArg, "-noinput") == 0)
				commandLine.m_bNoInput = true;
			else if (strcasecmp(szArg, "-multithreaded") == 0)
				commandLine.m_Multithreaded.Set(true);
			else if (strcasecmp(szArg, "-disablemultithreaded") == 0)
				commandLine.m_Multithreaded.Set(false);
			// "-allowadmin" is accepted and has no effect; anything else is ignored.
		}
		if (bTakesValue && szValue)
			++i;
	}
	return commandLine;
}
