// The "db" namespace for scripts: db.open gives a Database whose query, exec and transaction run
// on the database's worker thread; callbacks run on the main thread, in the order the calls were
// made, as callback(result, error). A resource's databases close when it stops, and callbacks it
// was still owed are dropped without running.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Engine/AstrelReference.h"
#include "Scripting/DatabaseConnection.h"
#include "Scripting/DatabaseDriver.h"

namespace Astrel3D {

class CDatabaseMgr;
class CFunction;
class CNativeState;
class CResource;
class Context;
class ReflectedClass;
class ReflectedNamespace;

// A script's Database; closing it (or losing it to the collector) lets queued work finish.
class CDatabase : public CBaseObject
{
public:
	CDatabase(CDatabaseMgr* pManager, uint64_t ullId);
	~CDatabase() override;
	ReflectedClass* GetReflectedClass() override;

	CDatabaseMgr* m_pManager;
	uint64_t m_ullId;
};

// What a transaction function is given: its exec and query only collect statements.
class CDatabaseTransaction : public CBaseObject
{
public:
	explicit CDatabaseTransaction(CDatabaseMgr* pManager) : m_pManager(pManager) {}
	ReflectedClass* GetReflectedClass() override;

	CDatabaseMgr* m_pManager;
	// False once the function has returned.
	bool m_bCollecting = true;
	std::vector<tDatabaseStatement> m_Statements;
	size_t m_Bytes = 0;
};

struct tDatabaseSettings
{
	tDatabaseLimits m_Limits;
	// Databases one resource may have open at once (dbmaxconnections).
	uint32_t m_uiMaxConnections = 8;
	// Calls one database may have waiting for their callbacks (dbqueuesize).
	uint32_t m_uiQueueSize = 1024;
	// Hosts a script's mysql:// address may name (dballowedhosts).
	std::string m_strAllowedHosts;
};

struct tDatabaseStats
{
	struct tCounts
	{
		uint64_t m_ullQueries = 0;
		uint64_t m_ullErrors = 0;
	};
	// Upper edges of the time histogram's buckets, in seconds.
	static constexpr std::array<double, 10> EDGES = {0.0005, 0.001, 0.005, 0.01, 0.05, 0.1, 0.5, 1.0, 5.0, 10.0};

	// By resource name; kept after a resource stops, as counters are.
	std::map<std::string, tCounts> m_PerResource;
	// Jobs at or below each edge (cumulative), their count and total worker time.
	std::array<uint64_t, EDGES.size()> m_Buckets{};
	uint64_t m_ullCount = 0;
	double m_dSeconds = 0.0;
	uint64_t m_ullOpen = 0;
};

class CDatabaseMgr
{
public:
	// 1 MiB of SQL text and 16 MiB of parameters a call: more is refused where it enters.
	static constexpr size_t MAX_SQL_BYTES = 1u << 20;
	static constexpr size_t MAX_PARAM_BYTES = 16u << 20;
	static constexpr size_t MAX_PARAMS = 4096;
	// Statements one transaction may collect.
	static constexpr size_t MAX_TRANSACTION_STATEMENTS = 10000;
	// 64 MiB: the SQL text and parameters one database (or one transaction) may hold waiting.
	// Each call copies them, so the per-call limits alone let a script turn one big string into
	// a copy per queued call.
	static constexpr size_t MAX_QUEUED_BYTES = 64u << 20;

	explicit CDatabaseMgr(Context* pContext);
	// Abandons every connection and waits for the workers (each within the time limit).
	~CDatabaseMgr();
	CDatabaseMgr(const CDatabaseMgr&) = delete;
	CDatabaseMgr& operator=(const CDatabaseMgr&) = delete;

	// Registers "db" and the Database and DatabaseTransaction classes.
	void RegisterFunctions(ReflectedNamespace* pGlobal);
	void SetSettings(const tDatabaseSettings& settings) { m_Settings = settings; }
	const tDatabaseSettings& GetSettings() const { return m_Settings; }
	// A database of server.xml that the listed resources (names, any case) open by its name.
	void SetNamedDatabase(const std::string& strName, const std::string& strURI, const std::vector<std::string>& resources);
	void ClearNamedDatabases() { m_Named.clear(); }

	// Main thread, once a frame: runs the callbacks of finished work and lets closed databases go.
	void Process();
	// Closes the resource's databases at once; what they still owed is never called back.
	void RemoveDatabases(CResource* pResource);
	// Calls made whose callbacks have not run yet, in all.
	size_t GetPendingCount() const;
	// Databases still open, or closing with work left.
	size_t GetOpenCount() const { return m_Databases.size(); }
	// Dropped connections whose workers are still ending their last statement.
	size_t GetClosingCount() const { return m_Closing.size(); }
	tDatabaseStats GetStats() const;

	// The script natives' side.
	bool Open(CNativeState* pState);
	bool Submit(CNativeState* pState, CDatabase* pDatabase, tDatabaseJob job, CFunction* pCallback);
	bool Close(CDatabase* pDatabase);
	void Forget(CDatabase* pDatabase);
	// Reads a script's parameter list into values; false with the script error raised.
	static bool ReadParams(CNativeState* pState, int32_t iIndex, std::vector<tDatabaseValue>& params);

	ReflectedClass* m_pDatabaseClass = nullptr;
	ReflectedClass* m_pTransactionClass = nullptr;

private:
	struct tPending
	{
		uint64_t m_ullTicket;
		Strong<CFunction> m_pCallback;
		size_t m_Bytes;
	};
	struct tDatabase
	{
		CResource* m_pResource = nullptr;
		std::string m_strResourceName;
		std::string m_strDescription;
		std::unique_ptr<CDatabaseConnection> m_pConnection;
		std::deque<tPending> m_Pending;
		// Of the jobs in m_Pending.
		size_t m_QueuedBytes = 0;
		CDatabase* m_pObject = nullptr;
		bool m_bClosed = false;
	};
	struct tNamed
	{
		std::string m_strURI;
		std::vector<std::string> m_Resources;
	};

	tDatabase* Find(uint64_t ullId);
	void Record(const std::string& strResource, const tDatabaseOutcome& outcome);

	Context* m_pContext;
	tDatabaseSettings m_Settings;
	std::map<std::string, tNamed> m_Named;
	uint64_t m_ullNextId = 1;
	uint64_t m_ullNextTicket = 1;
	std::map<uint64_t, std::unique_ptr<tDatabase>> m_Databases;
	// Abandoned connections whose workers have not ended yet.
	std::vector<std::unique_ptr<CDatabaseConnection>> m_Closing;
	std::set<CDatabase*> m_Objects;
	tDatabaseStats m_Stats;
};

}
