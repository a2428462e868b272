#include "Scripting/DatabaseMgr.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "Engine/AstrelFunction.h"
#include "Engine/AstrelNative.h"
#include "Engine/Context.h"
#include "Engine/Reflection.h"
#include "Scripting/DatabaseURI.h"
#include "Scripting/MariaDBDriver.h"
#include "Scripting/Resource.h"
#include "Scripting/SQLiteDriver.h"

namespace Astrel3D {

CDatabase::CDatabase(CDatabaseMgr* pManager, uint64_t ullId) : m_pManager(pManager), m_ullId(ullId)
{
}

CDatabase::~CDatabase()
{
	if (m_pManager)
		m_pManager->Forget(this);
}

ReflectedClass* CDatabase::GetReflectedClass()
{
	return m_pManager ? m_pManager->m_pDatabaseClass : nullptr;
}

ReflectedClass* CDatabaseTransaction::GetReflectedClass()
{
	return m_pManager ? m_pManager->m_pTransactionClass : nullptr;
}

namespace {

CDatabaseMgr* ManagerOf(void* pUser)
{
	return static_cast<CDatabaseMgr*>(pUser);
}

bool IsSymlink(const std::string& strPath)
{
	struct stat st;
	return lstat(strPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

size_t StatementBytes(const tDatabaseStatement& statement)
{
	size_t bytes = statement.m_strSQL.size();
	for (const tDatabaseValue& value : statement.m_Params)
		bytes += value.m_strData.size();
	return bytes;
}

// The SQL text of argument 0 of a method, within its limit.
const char* ReadSQL(CNativeState* pState, const char* szWhat)
{
	size_t length = 0;
	const char* szSQL = pState->CheckString(0, &length);
	if (!szSQL)
		return nullptr;
	if (length > CDatabaseMgr::MAX_SQL_BYTES)
	{
		pState->Error("%s: the SQL text is longer than %zu bytes", szWhat, CDatabaseMgr::MAX_SQL_BYTES);
		return nullptr;
	}
	if (std::strlen(szSQL) != length)
	{
		pState->Error("%s: the SQL text holds a NUL character", szWhat);
		return nullptr;
	}
	return szSQL;
}

// A callback argument that may be left out or given as null.
bool ReadOptionalCallback(CNativeState* pState, int32_t iIndex, CFunction** ppCallback)
{
	*ppCallback = nullptr;
	CArgument* pArgument = pState->GetArgument(iIndex);
	if (!pArgument || pArgument->IsNull())
		return true;
	*ppCallback = pState->CheckFunction(iIndex);
	return *ppCallback != nullptr;
}

template<bool ROWS>
bool FunctionDatabaseStatement(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	const char* szWhat = ROWS ? "Database.query" : "Database.exec";
	CDatabase* pDatabase = nullptr;
	if (!pState->GetThis(ManagerOf(pUser)->m_pDatabaseClass, &pDatabase))
		return false;
	const char* szSQL = ReadSQL(pState, szWhat);
	if (!szSQL)
		return false;
	tDatabaseJob job;
	job.m_Statements.resize(1);
	job.m_Statements[0].m_strSQL = szSQL;
	if (!CDatabaseMgr::ReadParams(pState, 1, job.m_Statements[0].m_Params))
		return false;
	CFunction* pCallback = nullptr;
	if (ROWS)
	{
		if (!(pCallback = pState->CheckFunction(2)))
			return false;
	}
	else if (!ReadOptionalCallback(pState, 2, &pCallback))
		return false;
	return ManagerOf(pUser)->Submit(pState, pDatabase, std::move(job), pCallback);
}

bool FunctionDatabaseTransaction(CNativeState* pState, int32_t, void* pUser)
{
	CDatabaseMgr* pManager = ManagerOf(pUser);
	CDatabase* pDatabase = nullptr;
	if (!pState->GetThis(pManager->m_pDatabaseClass, &pDatabase))
		return false;
	CFunction* pBody = pState->CheckFunction(0);
	if (!pBody)
		return false;
	CFunction* pCallback = nullptr;
	if (!ReadOptionalCallback(pState, 1, &pCallback))
		return false;
	// Held here: the body may drop the script's last references to both.
	Strong<CFunction> pHeldBody(pBody);
	Strong<CFunction> pHeldCallback(pCallback);
	Strong<CDatabaseTransaction> pTransaction = Adopt(new CDatabaseTransaction(pManager));
	CArgumentArray arguments(1);
	arguments.AddObject(pTransaction);
	bool bRan = pBody->Call(&arguments, nullptr);
	pTransaction->m_bCollecting = false;
	if (!bRan)
		return pState->Error("Database.transaction: the function failed, so nothing was run");
	tDatabaseJob job;
	job.m_bTransaction = true;
	job.m_Statements = std::move(pTransaction->m_Statements);
	return pManager->Submit(pState, pDatabase, std::move(job), pCallback);
}

bool FunctionTransactionStatement(CNativeState* pState, int32_t, void* pUser)
{
	CDatabaseTransaction* pTransaction = nullptr;
	if (!pState->GetThis(ManagerOf(pUser)->m_pTransactionClass, &pTransaction))
		return false;
	if (!pTransaction->m_bCollecting)
		return pState->Error("DatabaseTransaction: the transaction's function has returned; statements go in while it runs");
	if (pTransaction->m_Statements.size() >= CDatabaseMgr::MAX_TRANSACTION_STATEMENTS)
		return pState->Error("DatabaseTransaction: more than %zu statements", CDatabaseMgr::MAX_TRANSACTION_STATEMENTS);
	const char* szSQL = ReadSQL(pState, "DatabaseTransaction");
	if (!szSQL)
		return false;
	tDatabaseStatement statement;
	statement.m_strSQL = szSQL;
	if (!CDatabaseMgr::ReadParams(pState, 1, statement.m_Params))
		return false;
	size_t bytes = StatementBytes(statement);
	if (pTransaction->m_Bytes + bytes > CDatabaseMgr::MAX_QUEUED_BYTES)
		return pState->Error("DatabaseTransaction: the statements hold more than %zu bytes of SQL and parameters", CDatabaseMgr::MAX_QUEUED_BYTES);
	pTransaction->m_Bytes += bytes;
	pTransaction->m_Statements.push_back(std::move(statement));
	return true;
}

bool FunctionDatabaseClose(CNativeState* pState, int32_t, void* pUser)
{
	CDatabase* pDatabase = nullptr;
	if (!pState->GetThis(ManagerOf(pUser)->m_pDatabaseClass, &pDatabase))
		return false;
	pState->ReturnBoolean(ManagerOf(pUser)->Close(pDatabase));
	return true;
}

bool FunctionDbOpen(CNativeState* pState, int32_t, void* pUser)
{
	return ManagerOf(pUser)->Open(pState);
}

}

CDatabaseMgr::CDatabaseMgr(Context* pContext) : m_pContext(pContext)
{
	CMariaDBDriver::InitialiseLibrary();
}

CDatabaseMgr::~CDatabaseMgr()
{
	for (CDatabase* pObject : m_Objects)
		pObject->m_pManager = nullptr;
	m_Objects.clear();
	for (auto& entry : m_Databases)
		entry.second->m_pConnection->Abandon();
	for (auto& pConnection : m_Closing)
		pConnection->Abandon();
	m_Databases.clear();
	m_Closing.clear();
}

void CDatabaseMgr::RegisterFunctions(ReflectedNamespace* pGlobal)
{
	ReflectedNamespace* pDb = pGlobal->AddNamespace("db")->Doc(
		"SQLite and MariaDB or MySQL databases: each runs its calls in order on a worker thread of its own, and their callbacks run on "
		"the main thread as callback(result, error)");
	pDb->RegisterFunction("open", "s", FunctionDbOpen, this)
		->Doc("address", "Database",
			"Opens a database: \"sqlite:NAME\" (a file in the resource's own folder, made when missing), \"sqlite::memory:\" (a "
			"temporary one), \"mysql://user:password@host:port/database\" (a host server.xml allows in dballowedhosts) or the name of a "
			"<database> of server.xml that lets this resource open it. A bad address or one past dbmaxconnections is an error at once; "
			"a database that cannot be reached fails its calls' callbacks",
			"const d = db.open(\"sqlite:players.db\");");

	m_pDatabaseClass = pGlobal->NewClass("Database", nullptr)
		->Doc("An open database from db.open. Its calls run one after another on its worker, and their callbacks run on the main thread in "
			  "the order the calls were made; a resource's databases close when it stops, dropping the callbacks still owed");
	m_pDatabaseClass->RegisterFunction("query", "ts.c", FunctionDatabaseStatement<true>, this)
		->Doc("sql, params: any[]?, callback",
			"",
			"Runs one statement with ? placeholders bound to params (numbers, strings, booleans, null and bytes) and calls back with "
			"(result, error): result is {rows, affectedRows, lastInsertId} with each row a map of column to value and error null, or "
			"result null and error the reason. Fails at once when the database is closed or dbqueuesize calls already wait",
			"d.query(\"SELECT money FROM players WHERE name = ?\", [client.name], function(result, error) { if (result) "
			"console.log(result.rows.length); });");
	m_pDatabaseClass->RegisterFunction("exec", "ts.|c", FunctionDatabaseStatement<false>, this)
		->Doc("sql, params: any[]?, callback",
			"",
			"Runs one statement that changes data, as query does; without a callback its error goes to the server log",
			"d.exec(\"UPDATE players SET money = money + ? WHERE name = ?\", [100, client.name]);");
	m_pDatabaseClass->RegisterFunction("transaction", "tc|c", FunctionDatabaseTransaction, this)
		->Doc("body, callback",
			"",
			"Calls body(tx) at once with a DatabaseTransaction that collects statements; the worker then runs them between BEGIN and "
			"COMMIT, rolling back at the first error. The callback gets ({results: [...]}, null), one result a statement, or (null, "
			"error). Nothing runs when body fails",
			"d.transaction(function(tx) { tx.exec(\"UPDATE players SET money = money - 10 WHERE name = ?\", [name]); }, "
			"function(result, error) { if (error) console.log(error); });");
	m_pDatabaseClass->RegisterFunction("close", "t", FunctionDatabaseClose, this)
		->Doc("", "bool",
			"Closes the database once the calls queued so far have run and called back; later calls fail. False when it was closed "
			"already");

	m_pTransactionClass = pGlobal->NewClass("DatabaseTransaction", nullptr)
		->Doc("What Database.transaction hands its function: exec and query only collect statements, and only while that function runs");
	m_pTransactionClass->RegisterFunction("exec", "ts|.", FunctionTransactionStatement, this)
		->Doc("sql, params: any[]?", "", "Adds one statement with ? placeholders bound to params to the transaction");
	m_pTransactionClass->RegisterFunction("query", "ts|.", FunctionTransactionStatement, this)
		->Doc("sql, params: any[]?", "",
			"Adds one statement to the transaction, as exec does; its rows are in its entry of the transaction callback's results");
}

void CDatabaseMgr::SetNamedDatabase(const std::string& strName, const std::string& strURI, const std::vector<std::string>& resources)
{
	std::string strKey = strName;
	std::transform(strKey.begin(), strKey.end(), strKey.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	m_Named[strKey] = tNamed{strURI, resources};
}

bool CDatabaseMgr::ReadParams(CNativeState* pState, int32_t iIndex, std::vector<tDatabaseValue>& params)
{
	CArgument* pList = pState->GetArgument(iIndex);
	if (!pList || pList->IsNull())
		return true;
	// An empty Lua table or Squirrel table reads as a map.
	if (pList->IsMap() && static_cast<CArgumentMap*>(pList)->GetMap().empty())
		return true;
	if (!pList->IsArray())
		return pState->Error("Expected an array of parameters (or null) for argument %d", iIndex + 1);
	CArgumentArray* pArray = static_cast<CArgumentArray*>(pList);
	if (pArray->GetArrayCount() > MAX_PARAMS)
		return pState->Error("more than %zu parameters", MAX_PARAMS);
	size_t totalBytes = 0;
	for (size_t i = 0; i < pArray->GetArrayCount(); ++i)
	{
		const CArgument* pValue = pArray->GetAt(i);
		tDatabaseValue value;
		switch (pValue->GetType())
		{
		case ARGUMENT_NIL:
		case ARGUMENT_UNDEFINED: break;
		case ARGUMENT_BOOLEAN: value = tDatabaseValue::Integer(pValue->ToBoolean() ? 1 : 0); break;
		case ARGUMENT_INTEGER:
		case ARGUMENT_LONGINTEGER:
		{
			int64_t llValue = 0;
			pValue->ToNumber(&llValue);
			value = tDatabaseValue::Integer(llValue);
			break;
		}
		case ARGUMENT_FLOAT:
		case ARGUMENT_DOUBLE:
		{
			double dValue = 0.0;
			pValue->ToNumber(&dValue);
			if (!std::isfinite(dValue))
				return pState->Error("parameter %zu is not a finite number", i + 1);
			value = tDatabaseValue::Real(dValue);
			break;
		}
		case ARGUMENT_STRING:
		{
			size_t length = 0;
			const char* pText = pValue->ToString(&length);
			value = tDatabaseValue::Data(tDatabaseValue::TYPE_TEXT, pText, length);
			break;
		}
		case ARGUMENT_BYTES:
		{
			size_t length = 0;
			const uint8_t* pData = pValue->ToBytes(&length);
			value = tDatabaseValue::Data(tDatabaseValue::TYPE_BLOB, pData, length);
			break;
		}
		default:
			return pState->Error("parameter %zu is %s: numbers, strings, booleans, null and bytes can be bound", i + 1,
				GetArgumentTypeName(pValue->GetType()));
		}
		totalBytes += value.m_strData.size();
		if (totalBytes > MAX_PARAM_BYTES)
			return pState->Error("the parameters hold more than %zu bytes", MAX_PARAM_BYTES);
		params.push_back(std::move(value));
	}
	return true;
}

bool CDatabaseMgr::Open(CNativeState* pState)
{
	size_t length = 0;
	const char* szAddress = pState->CheckString(0, &length);
	if (!szAddress)
		return false;
	CResource* pResource = pState->GetResource();
	if (!pResource)
		return pState->Error("db.open: only a resource's scripts open databases");
	std::string strAddress(szAddress, length);
	std::string strName = pResource->GetName();
	tDatabaseURI uri;
	std::string strError;
	bool bNamed = strAddress.find(':') == std::string::npos;
	if (bNamed)
	{
		std::string strKey = strAddress;
		std::transform(strKey.begin(), strKey.end(), strKey.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
		auto named = m_Named.find(strKey);
		if (named == m_Named.end())
			return pState->Error("db.open: server.xml has no database named \"%s\"", CleanLogText(strAddress.c_str()).c_str());
		bool bListed = std::any_of(named->second.m_Resources.begin(), named->second.m_Resources.end(),
			[&](const std::string& strListed) { return strcasecmp(strListed.c_str(), strName.c_str()) == 0; });
		if (!bListed)
			return pState->Error("db.open: resource %s is not among those server.xml lets open the database \"%s\"", strName.c_str(),
				named->first.c_str());
		// The operator's address: the host list and the resource's folder do not bind it.
		if (!uri.Parse(named->second.m_strURI, strError))
			return pState->Error("db.open: the database \"%s\" of server.xml: %s", named->first.c_str(), strError.c_str());
	}
	else if (!uri.Parse(strAddress, strError))
		return pState->Error("db.open: %s", strError.c_str());

	std::unique_ptr<CDatabaseDriver> pDriver;
	if (uri.m_Kind == tDatabaseURI::KIND_SQLITE)
	{
		std::string strHost = uri.m_strPath;
		if (!uri.IsMemory() && !bNamed)
		{
			if (!pResource->ResolveNewFile(uri.m_strPath.c_str(), strHost))
				return pState->Error("db.open: %s is not a file the resource may write in its own folder", uri.Redacted().c_str());
			// SQLite opens these beside the file itself; a link among them would lead out.
			for (const char* szSuffix : {"-wal", "-shm", "-journal"})
				if (IsSymlink(strHost + szSuffix))
					return pState->Error("db.open: %s%s is not a plain file", uri.Redacted().c_str(), szSuffix);
		}
		pDriver.reset(new CSQLiteDriver(strHost, m_Settings.m_Limits));
	}
	else
	{
		if (!bNamed && !IsDatabaseHostAllowed(m_Settings.m_strAllowedHosts, uri.m_strHost, uri.m_usPort))
			return pState->Error("db.open: %s:%u is not among the hosts server.xml allows scripts (dballowedhosts)",
				CleanLogText(uri.m_strHost.c_str()).c_str(), uri.m_usPort);
		pDriver.reset(new CMariaDBDriver(uri, m_Settings.m_Limits));
	}

	uint32_t uiOpen = 0, uiClosing = 0;
	for (const auto& entry : m_Databases)
		if (entry.second->m_pResource == pResource)
			++(entry.second->m_bClosed ? uiClosing : uiOpen);
	if (uiOpen >= m_Settings.m_uiMaxConnections)
		return pState->Error("db.open: resource %s has %u databases open already (dbmaxconnections)", strName.c_str(), uiOpen);
	// A closed one keeps its thread until its worker ends, a frame or more later: as many again
	// may be closing, or opening and closing in a loop would start a thread each time.
	if (uiClosing >= m_Settings.m_uiMaxConnections)
		return pState->Error("db.open: resource %s has %u closed databases whose workers have not ended yet (dbmaxconnections)",
			strName.c_str(), uiClosing);

	std::unique_ptr<tDatabase> pEntry(new tDatabase());
	pEntry->m_pResource = pResource;
	pEntry->m_strResourceName = strName;
	pEntry->m_strDescription = bNamed ? strAddress : uri.Redacted();
	pEntry->m_pConnection.reset(new CDatabaseConnection(std::move(pDriver)));
	if (!pEntry->m_pConnection->Start())
		return pState->Error("db.open: no worker thread could be started");
	uint64_t ullId = m_ullNextId++;
	Strong<CDatabase> pObject = Adopt(new CDatabase(this, ullId));
	pEntry->m_pObject = pObject;
	m_Objects.insert(pObject);
	m_Databases.emplace(ullId, std::move(pEntry));
	pState->ReturnObject(pObject);
	return true;
}

CDatabaseMgr::tDatabase* CDatabaseMgr::Find(uint64_t ullId)
{
	auto found = m_Databases.find(ullId);
	return found == m_Databases.end() ? nullptr : found->second.get();
}

bool CDatabaseMgr::Submit(CNativeState* pState, CDatabase* pDatabase, tDatabaseJob job, CFunction* pCallback)
{
	tDatabase* pEntry = Find(pDatabase->m_ullId);
	if (!pEntry || pEntry->m_bClosed)
		return pState->Error("the database is closed");
	if (pEntry->m_Pending.size() >= m_Settings.m_uiQueueSize)
		return pState->Error("the database's queue is full: %zu calls wait for their callbacks (dbqueuesize)", pEntry->m_Pending.size());
	size_t bytes = 0;
	for (const tDatabaseStatement& statement : job.m_Statements)
		bytes += StatementBytes(statement);
	if (pEntry->m_QueuedBytes + bytes > MAX_QUEUED_BYTES)
		return pState->Error("the database's queue is full: its calls hold more than %zu bytes of SQL and parameters", MAX_QUEUED_BYTES);
	job.m_ullTicket = m_ullNextTicket++;
	uint64_t ullTicket = job.m_ullTicket;
	if (!pEntry->m_pConnection->Submit(std::move(job)))
		return pState->Error("the database is closed");
	pEntry->m_Pending.push_back(tPending{ullTicket, Strong<CFunction>(pCallback), bytes});
	pEntry->m_QueuedBytes += bytes;
	return true;
}

bool CDatabaseMgr::Close(CDatabase* pDatabase)
{
	tDatabase* pEntry = Find(pDatabase->m_ullId);
	if (!pEntry || pEntry->m_bClosed)
		return false;
	pEntry->m_bClosed = true;
	pEntry->m_pConnection->Close();
	return true;
}

void CDatabaseMgr::Forget(CDatabase* pDatabase)
{
	Close(pDatabase);
	if (tDatabase* pEntry = Find(pDatabase->m_ullId))
		pEntry->m_pObject = nullptr;
	m_Objects.erase(pDatabase);
}

void CDatabaseMgr::RemoveDatabases(CResource* pResource)
{
	for (auto it = m_Databases.begin(); it != m_Databases.end();)
	{
		tDatabase& entry = *it->second;
		if (entry.m_pResource != pResource)
		{
			++it;
			continue;
		}
		entry.m_pConnection->Abandon();
		m_Closing.push_back(std::move(entry.m_pConnection));
		if (entry.m_pObject)
			entry.m_pObject->m_ullId = 0;
		it = m_Databases.erase(it);
	}
}

size_t CDatabaseMgr::GetPendingCount() const
{
	size_t count = 0;
	for (const auto& entry : m_Databases)
		count += entry.second->m_Pending.size();
	return count;
}

void CDatabaseMgr::Record(const std::string& strResource, const tDatabaseOutcome& outcome)
{
	tDatabaseStats::tCounts& counts = m_Stats.m_PerResource[strResource];
	++counts.m_ullQueries;
	counts.m_ullErrors += outcome.m_pResult ? 0 : 1;
	double dSeconds = static_cast<double>(outcome.m_ullMicroseconds) / 1e6;
	for (size_t i = 0; i < tDatabaseStats::EDGES.size(); ++i)
		if (dSeconds <= tDatabaseStats::EDGES[i])
			++m_Stats.m_Buckets[i];
	++m_Stats.m_ullCount;
	m_Stats.m_dSeconds += dSeconds;
}

tDatabaseStats CDatabaseMgr::GetStats() const
{
	tDatabaseStats stats = m_Stats;
	stats.m_ullOpen = m_Databases.size();
	return stats;
}

void CDatabaseMgr::Process()
{
	std::vector<std::pair<uint64_t, tDatabaseOutcome>> ready;
	std::vector<tDatabaseOutcome> outcomes;
	for (auto& entry : m_Databases)
	{
		outcomes.clear();
		entry.second->m_pConnection->TakeOutcomes(outcomes);
		for (tDatabaseOutcome& outcome : outcomes)
			ready.emplace_back(entry.first, std::move(outcome));
	}
	for (auto& item : ready)
	{
		// Looked up again each time: a callback may close or drop databases.
		tDatabase* pEntry = Find(item.first);
		if (!pEntry || pEntry->m_Pending.empty() || pEntry->m_Pending.front().m_ullTicket != item.second.m_ullTicket)
			continue;
		Strong<CFunction> pCallback = std::move(pEntry->m_Pending.front().m_pCallback);
		pEntry->m_QueuedBytes -= pEntry->m_Pending.front().m_Bytes;
		pEntry->m_Pending.pop_front();
		tDatabaseOutcome& outcome = item.second;
		Record(pEntry->m_strResourceName, outcome);
		if (pCallback && pCallback->IsCallable())
		{
			CArgumentArray arguments(2);
			if (outcome.m_pResult)
			{
				// Shared, not copied: the worker made it for this call alone.
				outcome.m_pResult->AddRef();
				arguments.AddAndOwn(outcome.m_pResult);
				arguments.AddNull();
			}
			else
			{
				arguments.AddNull();
				arguments.AddString(outcome.m_strError.c_str());
			}
			pCallback->Call(&arguments, nullptr);
		}
		else if (!outcome.m_pResult)
		{
			m_pContext->LogWarn("Database %s of resource %s: %s", pEntry->m_strDescription.c_str(), pEntry->m_strResourceName.c_str(),
				CleanLogText(outcome.m_strError.c_str()).c_str());
		}
	}
	for (auto it = m_Databases.begin(); it != m_Databases.end();)
	{
		tDatabase& entry = *it->second;
		if (!entry.m_bClosed || !entry.m_Pending.empty() || !entry.m_pConnection->IsFinished())
		{
			++it;
			continue;
		}
		entry.m_pConnection->Join();
		if (entry.m_pObject)
			entry.m_pObject->m_ullId = 0;
		it = m_Databases.erase(it);
	}
	for (auto it = m_Closing.begin(); it != m_Closing.end();)
	{
		if ((*it)->IsFinished())
			it = m_Closing.erase(it);
		else
			++it;
	}
}

}
