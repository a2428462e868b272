// SIGINT and SIGTERM (stop) and SIGHUP (reopen the log file, for logrotate): the handlers only
// record the signal; the main loop acts on it.
#pragma once

class CSignalHandlers
{
public:
	static bool Install();
	static bool WasInterrupted();
	// True once for each SIGHUP since the last call.
	static bool TakeHangup();
};
