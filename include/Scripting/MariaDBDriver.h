// MariaDB and MySQL for scripts through the MariaDB client library: prepared statements only, no
// LOCAL INFILE, the server's own statement time limit plus read and write time-outs.
#pragma once

#include <mutex>
#include <string>

#include "Scripting/DatabaseDriver.h"
#include "Scripting/DatabaseURI.h"

typedef struct st_mysql MYSQL;

namespace Astrel3D {

class CMariaDBDriver : public CDatabaseDriver
{
public:
	CMariaDBDriver(const tDatabaseURI& uri, const tDatabaseLimits& limits);
	~CMariaDBDriver() override;

	// Once per process, on the main thread, before any worker connects.
	static bool InitialiseLibrary();

	bool Open(std::string& strError) override;
	bool Execute(const tDatabaseStatement& statement, tDatabaseResult& result, std::string& strError) override;
	void Close() override;
	// Shuts the connection's socket, so a statement the worker waits on fails at once.
	void Interrupt() override;
	const char* GetBeginSQL() const override { return "START TRANSACTION"; }

private:
	tDatabaseURI m_URI;
	MYSQL* m_pConnection = nullptr;
	// Guards m_pCancelable, which Interrupt may use from another thread until Close lets it go.
	std::mutex m_Lock;
	// The connection once it is up: a handle still connecting is not safe to cancel.
	MYSQL* m_pCancelable = nullptr;
	bool m_bThreadStarted = false;
};

}
