/*
 * Runs prepared SQL statements on a MariaDB or MySQL server through the C client library, within
 * the time and size limits the base driver holds. Open connects with local file loading turned
 * off, sets read and write timeouts from the time limit, sets a session statement time limit, and
 * wipes the stored password once connected. Execute prepares the statement, binds the parameters,
 * executes, and then fetches rows column by column into the result, stopping at an interrupt or at
 * the byte limit. Interrupt may run on another thread; it cancels through m_pCancelable, which
 * Open and Close set under m_Lock.
 */
#include "Scripting/MariaDBDriver.h"

#include <mysql.h>
#include <errmsg.h>

#include <cstring>
#include <limits>
#include <memory>

namespace Astrel3D {

namespace {

// MariaDB's "max_statement_time exceeded" and MySQL's "maximum statement execution time exceeded".
constexpr unsigned int ER_STATEMENT_TIMEOUT = 1969;
constexpr unsigned int ER_QUERY_TIMEOUT = 3024;
// 10 s: how long a connection attempt may take on the worker.
constexpr unsigned int CONNECT_TIMEOUT_SECONDS = 10;
// Binary character set number: a column of bytes, not of text.
constexpr unsigned int BINARY_CHARSET = 63;

// YEAR counts as an integer. DECIMAL is not listed, so it falls through to the data path and is
// fetched as text.
bool IsIntegerField(enum_field_types type)
{
	switch (type)
	{
	case MYSQL_TYPE_TINY:
	case MYSQL_TYPE_SHORT:
	case MYSQL_TYPE_LONG:
	case MYSQL_TYPE_INT24:
	case MYSQL_TYPE_LONGLONG:
	case MYSQL_TYPE_YEAR: return true;
	default: return false;
	}
}

// Only columns in the binary character set become blobs. The same types with a text character set
// come back as text.
bool IsBytesField(const MYSQL_FIELD& field)
{
	if (field.charsetnr != BINARY_CHARSET)
		return false;
	switch (field.type)
	{
	case MYSQL_TYPE_TINY_BLOB:
	case MYSQL_TYPE_MEDIUM_BLOB:
	case MYSQL_TYPE_LONG_BLOB:
	case MYSQL_TYPE_BLOB:
	case MYSQL_TYPE_STRING:
	case MYSQL_TYPE_VAR_STRING:
	case MYSQL_TYPE_VARCHAR:
	case MYSQL_TYPE_BIT:
	case MYSQL_TYPE_GEOMETRY: return true;
	default: return false;
	}
}

// Deleters for unique_ptr, so the statement and the result metadata are released on every return
// from Execute.
struct tStatementCloser
{
	void operator()(MYSQL_STMT* pStatement) const { mysql_stmt_close(pStatement); }
};

struct tResultFreer
{
	void operator()(MYSQL_RES* pResult) const { mysql_free_result(pResult); }
};

}

bool CMariaDBDriver::InitialiseLibrary()
{
	// The library returns zero on success.
	return mysql_library_init(0, nullptr, nullptr) == 0;
}

CMariaDBDriver::CMariaDBDriver(const tDatabaseURI& uri, const tDatabaseLimits& limits) : CDatabaseDriver(limits), m_URI(uri)
{
}

CMariaDBDriver::~CMariaDBDriver()
{
	if (m_pConnection)
		mysql_close(m_pConnection);
	// The password is overwritten before the string is freed. A successful Open has already done
	// this.
	std::fill(m_URI.m_strPassword.begin(), m_URI.m_strPassword.end(), '\0');
}

bool CMariaDBDriver::Open(std::string& strError)
{
	// Thread setup runs once per driver and lasts until Close ends it.
	if (!m_bThreadStarted)
		m_bThreadStarted = mysql_thread_init() == 0;
	m_pConnection = mysql_init(nullptr);
	if (!m_pConnection)
	{
		strError = "could not connect: out of memory";
		return false;
	}
	// The server must never read a file of this machine for a statement.
	unsigned int uiOff = 0;
	mysql_options(m_pConnection, MYSQL_OPT_LOCAL_INFILE, &uiOff);
	unsigned int uiConnect = CONNECT_TIMEOUT_SECONDS;
	mysql_options(m_pConnection, MYSQL_OPT_CONNECT_TIMEOUT, &uiConnect);
	// The client's own backstop, a little past the server's statement limit.
	unsigned int uiIO = m_Limits.m_uiTimeLimitMs / 1000 + 5;
	mysql_options(m_pConnection, MYSQL_OPT_READ_TIMEOUT, &uiIO);
	mysql_options(m_pConnection, MYSQL_OPT_WRITE_TIMEOUT, &uiIO);
	mysql_options(m_pConnection, MYSQL_SET_CHARSET_NAME, "utf8mb4");
	if (!mysql_real_connect(m_pConnection, m_URI.m_strHost.c_str(), m_URI.m_strUser.c_str(), m_URI.m_strPassword.c_str(),
			m_URI.m_strDatabase.c_str(), m_URI.m_usPort, nullptr, 0))
	{
		strError = std::string("could not connect to ") + m_URI.Redacted() + ": " + mysql_error(m_pConnection);
		mysql_close(m_pConnection);
		m_pConnection = nullptr;
		return false;
	}
	// The password is wiped only after a successful connect, so a failed Open keeps it for another
	// attempt.
	std::fill(m_URI.m_strPassword.begin(), m_URI.m_strPassword.end(), '\0');
	m_URI.m_strPassword.clear();
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		m_pCancelable = m_pConnection;
	}
	// Interrupted while connecting: the first statement fails instead.
	if (m_bInterrupted)
		mariadb_cancel(m_pConnection);
	// MariaDB counts seconds, MySQL milliseconds (and only for reads); the other one fails harmlessly.
	std::string strMariaDB = "SET SESSION max_statement_time=" + std::to_string(m_Limits.m_uiTimeLimitMs / 1000.0);
	if (mysql_query(m_pConnection, strMariaDB.c_str()) != 0)
	{
		std::string strMySQL = "SET SESSION max_execution_time=" + std::to_string(m_Limits.m_uiTimeLimitMs);
		mysql_query(m_pConnection, strMySQL.c_str());
	}
	return true;
}

void CMariaDBDriver::Close()
{
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		m_pCancelable = nullptr;
	}
	if (m_pConnection)
		mysql_close(m_pConnection);
	m_pConnection = nullptr;
	if (m_bThreadStarted)
		mysql_thread_end();
	m_bThreadStarted = false;
}

void CMariaDBDriver::Interrupt()
{
	CDatabaseDriver::Interrupt();
	// The server notices the closed connection only where it looks (SLEEP and GET_LOCK do, every few
	// seconds); other statements run on there until they end or reach max_statement_time.
	std::lock_guard<std::mutex> lock(m_Lock);
	// Only a connection that has finished connecting can be cancelled here. Before that point,
	// Open checks m_bInterrupted itself.
	if (m_pCancelable)
		mariadb_cancel(m_pCancelable);
}

bool CMariaDBDriver::Execute(const tDatabaseStatement& statement, tDatabaseResult& result, std::string& strError)
{
	if (!m_pConnection)
	{
		strError = "the database is not connected";
		return false;
	}
	std::unique_ptr<MYSQL_STMT, tStatementCloser> pStatement(mysql_stmt_init(m_pConnection));
	if (!pStatement)
	{
		strError = mysql_error(m_pConnection);
		return false;
	}
	// Time-limit errors and a lost connection, which is how the client's own read timeout ends,
	// are reported as the base driver's time-limit text followed by the server's message.
	auto fail = [&]() {
		unsigned int uiErrno = mysql_stmt_errno(pStatement.get());
		if (uiErrno == ER_STATEMENT_TIMEOUT || uiErrno == ER_QUERY_TIMEOUT || uiErrno == CR_SERVER_LOST)
			strError = TimeLimitError() + " (" + mysql_stmt_error(pStatement.get()) + ")";
		else
			strError = mysql_stmt_error(pStatement.get());
		return false;
	};
	if (mysql_stmt_prepare(pStatement.get(), statement.m_strSQL.data(), statement.m_strSQL.size()) != 0)
		return fail();
	unsigned long ulExpected = mysql_stmt_param_count(pStatement.get());
	// The placeholder count is checked before binding, so a mismatch is reported in plain words
	// instead of as a library error.
	if (ulExpected != statement.m_Params.size())
	{
		strError = "the statement has " + std::to_string(ulExpected) + " placeholders and " + std::to_string(statement.m_Params.size()) +
			" parameters were given";
		return false;
	}
	// The parameters are copied so that the binds can point at writable buffers, which this vector
	// owns until Execute returns.
	std::vector<tDatabaseValue> params = statement.m_Params;
	std::vector<MYSQL_BIND> binds(params.size());
	std::vector<unsigned long> lengths(params.size());
	for (size_t i = 0; i < params.size(); ++i)
	{
		MYSQL_BIND& bind = binds[i];
		std::memset(&bind, 0, sizeof(bind));
		tDatabaseValue& value = params[i];
		switch (value.m_Type)
		{
		case tDatabaseValue::TYPE_NULL: bind.buffer_type = MYSQL_TYPE_NULL; break;
		case tDatabaseValue::TYPE_INTEGER:
			bind.buffer_type = MYSQL_TYPE_LONGLONG;
			bind.buffer = &value.m_llInteger;
			break;
		case tDatabaseValue::TYPE_REAL:
			bind.buffer_type = MYSQL_TYPE_DOUBLE;
			bind.buffer = &value.m_dReal;
			break;
		case tDatabaseValue::TYPE_TEXT:
		case tDatabaseValue::TYPE_BLOB:
			bind.buffer_type = value.m_Type == tDatabaseValue::TYPE_TEXT ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
			// An empty string has no first byte to point at, so it binds a null buffer with a
			// length of 0.
			bind.buffer = value.m_strData.empty() ? nullptr : &value.m_strData[0];
			lengths[i] = value.m_strData.size();
			bind.buffer_length = lengths[i];
			bind.length = &lengths[i];
			break;
		}
	}
	// A statement without placeholders has nothing to bind.
	if (!binds.empty() && mysql_stmt_bind_param(pStatement.get(), binds.data()))
		return fail();
	if (mysql_stmt_execute(pStatement.get()) != 0)
		return fail();

	std::unique_ptr<MYSQL_RES, tResultFreer> pMeta(mysql_stmt_result_metadata(pStatement.get()));
	// Missing metadata normally means there is no result set, as for INSERT or UPDATE. A nonzero
	// field count means that reading the metadata itself failed.
	if (!pMeta)
	{
		if (mysql_stmt_field_count(pStatement.get()) != 0)
			return fail();
		result.m_llAffectedRows = static_cast<int64_t>(mysql_stmt_affected_rows(pStatement.get()));
		result.m_llLastInsertId = static_cast<int64_t>(mysql_stmt_insert_id(pStatement.get()));
		return true;
	}
	unsigned int uiColumns = mysql_num_fields(pMeta.get());
	MYSQL_FIELD* pFields = mysql_fetch_fields(pMeta.get());
	struct tColumn
	{
		enum eKind
		{
			KIND_INTEGER,
			KIND_REAL,
			KIND_DATA,
		} m_Kind;
		bool m_bUnsigned = false;
		bool m_bBytes = false;
		int64_t m_llInteger = 0;
		double m_dReal = 0.0;
		unsigned long m_ulLength = 0;
		my_bool m_bNull = 0;
		my_bool m_bError = 0;
	};
	// Each column's bind points into columns[i], so neither vector may be resized after binding.
	std::vector<tColumn> columns(uiColumns);
	std::vector<MYSQL_BIND> out(uiColumns);
	for (unsigned int i = 0; i < uiColumns; ++i)
	{
		const MYSQL_FIELD& field = pFields[i];
		result.m_Columns.emplace_back(field.name ? field.name : "");
		tColumn& column = columns[i];
		MYSQL_BIND& bind = out[i];
		std::memset(&bind, 0, sizeof(bind));
		if (IsIntegerField(field.type))
		{
			column.m_Kind = tColumn::KIND_INTEGER;
			column.m_bUnsigned = (field.flags & UNSIGNED_FLAG) != 0;
			bind.buffer_type = MYSQL_TYPE_LONGLONG;
			bind.buffer = &column.m_llInteger;
			bind.is_unsigned = column.m_bUnsigned;
		}
		else if (field.type == MYSQL_TYPE_FLOAT || field.type == MYSQL_TYPE_DOUBLE)
		{
			column.m_Kind = tColumn::KIND_REAL;
			bind.buffer_type = MYSQL_TYPE_DOUBLE;
			bind.buffer = &column.m_dReal;
		}
		else
		{
			// Fetched in a second step, once its length is known.
			column.m_Kind = tColumn::KIND_DATA;
			column.m_bBytes = IsBytesField(field);
			bind.buffer_type = column.m_bBytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
			// No buffer is bound for these columns, so each fetch only reports the length and
			// returns MYSQL_DATA_TRUNCATED. mysql_stmt_fetch_column then reads the bytes.
			bind.length = &column.m_ulLength;
		}
		bind.is_null = &column.m_bNull;
		bind.error = &column.m_bError;
	}
	if (mysql_stmt_bind_result(pStatement.get(), out.data()))
		return fail();
	uint64_t ullBytes = 0;
	while (true)
	{
		// The interrupt is checked before each row, so a long fetch ends between rows.
		if (m_bInterrupted)
		{
			strError = "the database was closed";
			return false;
		}
		int iRC = mysql_stmt_fetch(pStatement.get());
		if (iRC == MYSQL_NO_DATA)
			break;
		// Truncation is expected here, because every data column is bound without a buffer.
		if (iRC != 0 && iRC != MYSQL_DATA_TRUNCATED)
			return fail();
		std::vector<tDatabaseValue> row(uiColumns);
		for (unsigned int i = 0; i < uiColumns; ++i)
		{
			tColumn& column = columns[i];
			if (column.m_bNull)
				continue;
			switch (column.m_Kind)
			{
			// Example: a BIGINT UNSIGNED value of 18446744073709551615 arrives as -1 in the signed
			// buffer and is returned as the real number 1.8446744073709552e19.
			case tColumn::KIND_INTEGER:
				// An unsigned value past the signed range keeps its size as a float.
				if (column.m_bUnsigned && column.m_llInteger < 0)
					row[i] = tDatabaseValue::Real(static_cast<double>(static_cast<uint64_t>(column.m_llInteger)));
				else
					row[i] = tDatabaseValue::Integer(column.m_llInteger);
				break;
			case tColumn::KIND_REAL: row[i] = tDatabaseValue::Real(column.m_dReal); break;
			case tColumn::KIND_DATA:
			{
				// The running total covers the data columns of every row so far. Once it passes
				// the limit, this value and every later one keep their default-constructed state,
				// and CheckResultSize below produces the error.
				ullBytes += column.m_ulLength;
				if (ullBytes > m_Limits.m_ullMaxResultBytes)
					break;
				tDatabaseValue value;
				value.m_Type = column.m_bBytes ? tDatabaseValue::TYPE_BLOB : tDatabaseValue::TYPE_TEXT;
				value.m_strData.resize(column.m_ulLength);
				if (column.m_ulLength > 0)
				{
					MYSQL_BIND piece;
					std::memset(&piece, 0, sizeof(piece));
					piece.buffer_type = out[i].buffer_type;
					piece.buffer = &value.m_strData[0];
					piece.buffer_length = column.m_ulLength;
					// Offset 0 reads the whole value into the string, which was already sized to
					// fit it.
					if (mysql_stmt_fetch_column(pStatement.get(), &piece, i, 0) != 0)
						return fail();
				}
				row[i] = std::move(value);
				break;
			}
			}
		}
		result.m_Rows.push_back(std::move(row));
		// An empty string means the result is still within the limits.
		strError = CheckResultSize(result, ullBytes);
		if (!strError.empty())
			return false;
	}
	return true;
}

}
