#include "Server/SignalHandlers.h"

#include <csignal>
#include <cstring>

static volatile sig_atomic_t g_bInterrupted = 0;

static void OnInterrupt(int)
{
	// Only async-signal-safe work here: a second Ctrl+C sets the same flag again.
	g_bInterrupted = 1;
}

bool CSignalHandlers::Install()
{
	struct sigaction action;
	std::memset(&action, 0, sizeof(action));
	action.sa_handler = &OnInterrupt;
	sigemptyset(&action.sa_mask);
	return sigaction(SIGINT, &action, nullptr) == 0;
}

bool CSignalHandlers::WasInterrupted()
{
	return g_bInterrupted != 0;
}

void CSignalHandlers::Reset()
{
	g_bInterrupted = 0;
}
