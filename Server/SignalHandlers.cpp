#include "Server/SignalHandlers.h"

#include <csignal>
#include <cstring>

static volatile sig_atomic_t g_bInterrupted = 0;
static volatile sig_atomic_t g_bHangup = 0;

static void OnInterrupt(int)
{
	// Only async-signal-safe work here: a second Ctrl+C sets the same flag again.
	g_bInterrupted = 1;
}

static void OnHangup(int)
{
	g_bHangup = 1;
}

bool CSignalHandlers::Install()
{
	struct sigaction action;
	std::memset(&action, 0, sizeof(action));
	action.sa_handler = &OnInterrupt;
	sigemptyset(&action.sa_mask);
	// A service manager stops with SIGTERM: the same orderly shutdown as Ctrl+C.
	bool bInstalled = sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
	action.sa_handler = &OnHangup;
	return sigaction(SIGHUP, &action, nullptr) == 0 && bInstalled;
}

bool CSignalHandlers::TakeHangup()
{
	if (!g_bHangup)
		return false;
	g_bHangup = 0;
	return true;
}

bool CSignalHandlers::WasInterrupted()
{
	return g_bInterrupted != 0;
}
