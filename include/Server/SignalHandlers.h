// SIGINT handling: the handler only records the signal; the main loop acts on it.
#pragma once

class CSignalHandlers
{
public:
	static bool Install();
	static bool WasInterrupted();
	// For tests: forget an earlier interrupt.
	static void Reset();
};
