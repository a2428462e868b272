#include "Scripting/SQLiteDriver.h"

#include <sqlite3.h>
#include <strings.h>

#include <cctype>
#include <algorithm>
#include <cmath>

namespace Astrel3D {

namespace {

// SQLite calls the progress handler every this many virtual machine steps: often enough to stop
// within a millisecond or so, seldom enough to cost nothing.
constexpr int PROGRESS_STEPS = 1000;
// 16 MiB: the longest text or blob a statement may make (zeroblob and friends), besides the
// result's own byte limit.
constexpr int MAX_VALUE_BYTES = 16 << 20;

bool OnlySpace(const char* szText)
{
	for (; szText && *szText; ++szText)
		if (!std::isspace(static_cast<unsigned char>(*szText)) && *szText != ';')
			return false;
	return true;
}

}

CSQLiteDriver::CSQLiteDriver(const std::string& strPath, const tDatabaseLimits& limits) : CDatabaseDriver(limits), m_strPath(strPath)
{
}

CSQLiteDriver::~CSQLiteDriver()
{
	if (m_pDatabase)
		sqlite3_close_v2(m_pDatabase);
}

int CSQLiteDriver::Progress(void* pUser)
{
	CSQLiteDriver* pThis = static_cast<CSQLiteDriver*>(pUser);
	if (pThis->m_bInterrupted)
		return 1;
	if (std::chrono::steady_clock::now() >= pThis->m_Deadline)
	{
		pThis->m_bTimedOut = true;
		return 1;
	}
	return 0;
}

int CSQLiteDriver::Authorize(void*, int iAction, const char* szA, const char*, const char*, const char*)
{
	switch (iAction)
	{
	// Another file is another resource's, or the server's. A plain VACUUM attaches "" (a temporary
	// database); a name bound or computed at run time comes with no text, and is refused too.
	case SQLITE_ATTACH: return szA && !*szA ? SQLITE_OK : SQLITE_DENY;
	case SQLITE_DETACH: return SQLITE_DENY;
	// These set the whole process's SQLite (other threads' databases read them unlocked), or
	// point its temporary files elsewhere.
	case SQLITE_PRAGMA:
		for (const char* szGlobal : {"temp_store_directory", "data_store_directory", "soft_heap_limit", "hard_heap_limit"})
			if (szA && strcasecmp(szA, szGlobal) == 0)
				return SQLITE_DENY;
		return SQLITE_OK;
	default: return SQLITE_OK;
	}
}

bool CSQLiteDriver::Open(std::string& strError)
{
	int iFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
	if (m_strPath == ":memory:")
		iFlags |= SQLITE_OPEN_MEMORY;
	// Opened into a local and published under the lock: Interrupt reads the pointer from the
	// main thread while this runs.
	sqlite3* pDatabase = nullptr;
	int iRC = sqlite3_open_v2(m_strPath.c_str(), &pDatabase, iFlags, nullptr);
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		m_pDatabase = pDatabase;
	}
	if (iRC != SQLITE_OK)
	{
		strError = std::string("could not open the database: ") + (m_pDatabase ? sqlite3_errmsg(m_pDatabase) : "out of memory");
		return false;
	}
	sqlite3_db_config(m_pDatabase, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
	// Scripts cannot corrupt the file on purpose (writable_schema and the like).
	sqlite3_db_config(m_pDatabase, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
	sqlite3_db_config(m_pDatabase, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
	sqlite3_limit(m_pDatabase, SQLITE_LIMIT_LENGTH, MAX_VALUE_BYTES);
	sqlite3_limit(m_pDatabase, SQLITE_LIMIT_SQL_LENGTH, MAX_VALUE_BYTES);
	sqlite3_extended_result_codes(m_pDatabase, 1);
	// Another process holding the file waits this long, within the time limit, before "busy".
	sqlite3_busy_timeout(m_pDatabase, static_cast<int>(std::min<uint32_t>(m_Limits.m_uiTimeLimitMs, 5000)));
	m_Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_Limits.m_uiTimeLimitMs);
	sqlite3_progress_handler(m_pDatabase, PROGRESS_STEPS, Progress, this);
	char* szError = nullptr;
	// WAL with a sync at every commit: a row a callback reported committed is on the disk.
	if (m_strPath != ":memory:" &&
		sqlite3_exec(m_pDatabase, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, &szError) != SQLITE_OK)
	{
		strError = std::string("could not set up the database: ") + (szError ? szError : sqlite3_errmsg(m_pDatabase));
		sqlite3_free(szError);
		return false;
	}
	// Set last: the set-up above needs no leave.
	sqlite3_set_authorizer(m_pDatabase, Authorize, this);
	return true;
}

void CSQLiteDriver::Close()
{
	std::lock_guard<std::mutex> lock(m_Lock);
	if (m_pDatabase)
		sqlite3_close_v2(m_pDatabase);
	m_pDatabase = nullptr;
}

void CSQLiteDriver::Interrupt()
{
	CDatabaseDriver::Interrupt();
	std::lock_guard<std::mutex> lock(m_Lock);
	if (m_pDatabase)
		sqlite3_interrupt(m_pDatabase);
}

bool CSQLiteDriver::Execute(const tDatabaseStatement& statement, tDatabaseResult& result, std::string& strError)
{
	if (!m_pDatabase)
	{
		strError = "the database is not open";
		return false;
	}
	sqlite3_stmt* pStatement = nullptr;
	const char* szTail = nullptr;
	m_bTimedOut = false;
	m_Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_Limits.m_uiTimeLimitMs);
	if (sqlite3_prepare_v2(m_pDatabase, statement.m_strSQL.c_str(), static_cast<int>(statement.m_strSQL.size()), &pStatement, &szTail) !=
		SQLITE_OK)
	{
		strError = m_bTimedOut ? TimeLimitError() : sqlite3_errmsg(m_pDatabase);
		return false;
	}
	struct tFinalise
	{
		sqlite3_stmt* p;
		~tFinalise() { sqlite3_finalize(p); }
	} finalise{pStatement};
	if (!pStatement)
	{
		strError = "the text holds no statement";
		return false;
	}
	// One statement a call: a second one after ';' is refused, never run unseen.
	if (!OnlySpace(szTail))
	{
		sqlite3_stmt* pNext = nullptr;
		const char* szRest = nullptr;
		int iRC = sqlite3_prepare_v2(m_pDatabase, szTail, -1, &pNext, &szRest);
		sqlite3_finalize(pNext);
		if (iRC != SQLITE_OK || pNext)
		{
			strError = "one statement a call: the text goes on after the first";
			return false;
		}
	}
	int iExpected = sqlite3_bind_parameter_count(pStatement);
	if (static_cast<size_t>(iExpected) != statement.m_Params.size())
	{
		strError = "the statement has " + std::to_string(iExpected) + " placeholders and " + std::to_string(statement.m_Params.size()) +
			" parameters were given";
		return false;
	}
	for (size_t i = 0; i < statement.m_Params.size(); ++i)
	{
		const tDatabaseValue& value = statement.m_Params[i];
		int iIndex = static_cast<int>(i) + 1;
		int iRC = SQLITE_OK;
		switch (value.m_Type)
		{
		case tDatabaseValue::TYPE_NULL: iRC = sqlite3_bind_null(pStatement, iIndex); break;
		case tDatabaseValue::TYPE_INTEGER: iRC = sqlite3_bind_int64(pStatement, iIndex, value.m_llInteger); break;
		case tDatabaseValue::TYPE_REAL: iRC = sqlite3_bind_double(pStatement, iIndex, value.m_dReal); break;
		case tDatabaseValue::TYPE_TEXT:
			iRC = sqlite3_bind_text64(pStatement, iIndex, value.m_strData.data(), value.m_strData.size(), SQLITE_STATIC, SQLITE_UTF8);
			break;
		case tDatabaseValue::TYPE_BLOB:
			iRC = sqlite3_bind_blob64(pStatement, iIndex, value.m_strData.data(), value.m_strData.size(), SQLITE_STATIC);
			break;
		}
		if (iRC != SQLITE_OK)
		{
			strError = "parameter " + std::to_string(iIndex) + ": " + sqlite3_errmsg(m_pDatabase);
			return false;
		}
	}
	int iColumns = sqlite3_column_count(pStatement);
	for (int i = 0; i < iColumns; ++i)
	{
		const char* szName = sqlite3_column_name(pStatement, i);
		result.m_Columns.push_back(szName ? szName : "");
	}
	uint64_t ullBytes = 0;
	// The change counters of DDL and of reads are last statement's: the difference is this one's.
	sqlite3_int64 llChangesBefore = sqlite3_total_changes64(m_pDatabase);
	int iRC;
	while ((iRC = sqlite3_step(pStatement)) == SQLITE_ROW)
	{
		std::vector<tDatabaseValue> row(static_cast<size_t>(iColumns));
		for (int i = 0; i < iColumns; ++i)
		{
			tDatabaseValue& value = row[static_cast<size_t>(i)];
			switch (sqlite3_column_type(pStatement, i))
			{
			case SQLITE_INTEGER: value = tDatabaseValue::Integer(sqlite3_column_int64(pStatement, i)); break;
			case SQLITE_FLOAT: value = tDatabaseValue::Real(sqlite3_column_double(pStatement, i)); break;
			case SQLITE_TEXT:
			{
				const unsigned char* pText = sqlite3_column_text(pStatement, i);
				size_t length = static_cast<size_t>(sqlite3_column_bytes(pStatement, i));
				value = tDatabaseValue::Data(tDatabaseValue::TYPE_TEXT, pText ? pText : reinterpret_cast<const unsigned char*>(""), pText ? length : 0);
				ullBytes += length;
				break;
			}
			case SQLITE_BLOB:
			{
				const void* pData = sqlite3_column_blob(pStatement, i);
				size_t length = static_cast<size_t>(sqlite3_column_bytes(pStatement, i));
				value = tDatabaseValue::Data(tDatabaseValue::TYPE_BLOB, pData ? pData : "", pData ? length : 0);
				ullBytes += length;
				break;
			}
			default: break;
			}
		}
		result.m_Rows.push_back(std::move(row));
		strError = CheckResultSize(result, ullBytes);
		if (!strError.empty())
			return false;
	}
	if (iRC != SQLITE_DONE)
	{
		strError = m_bTimedOut ? TimeLimitError() : m_bInterrupted ? std::string("the database was closed") : sqlite3_errmsg(m_pDatabase);
		return false;
	}
	result.m_llAffectedRows = sqlite3_total_changes64(m_pDatabase) - llChangesBefore;
	if (result.m_llAffectedRows > 0)
		result.m_llLastInsertId = sqlite3_last_insert_rowid(m_pDatabase);
	return true;
}

}
