// SQLite for scripts: a file of the resource (or a temporary database in memory), in WAL mode with
// full syncs so a commit a callback reported survives a crash; no ATTACH, VACUUM INTO or
// extensions, and every statement under the time limit through the progress handler.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "Scripting/DatabaseDriver.h"

struct sqlite3;

namespace Astrel3D {

class CSQLiteDriver : public CDatabaseDriver
{
public:
	// The host path of the file (checked by the caller), or ":memory:".
	CSQLiteDriver(const std::string& strPath, const tDatabaseLimits& limits);
	~CSQLiteDriver() override;

	bool Open(std::string& strError) override;
	bool Execute(const tDatabaseStatement& statement, tDatabaseResult& result, std::string& strError) override;
	void Close() override;
	void Interrupt() override;

private:
	static int Progress(void* pThis);
	static int Authorize(void* pThis, int iAction, const char* szA, const char* szB, const char* szDatabase, const char* szTrigger);

	std::string m_strPath;
	// Guards the handle against Interrupt from another thread while the worker opens or closes it;
	// only the worker writes it, so its own reads need no lock.
	std::mutex m_Lock;
	sqlite3* m_pDatabase = nullptr;
	std::chrono::steady_clock::time_point m_Deadline;
	bool m_bTimedOut = false;
};

}
