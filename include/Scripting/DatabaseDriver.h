// One open database as a worker thread sees it: statements with bound parameters in, rows out.
// Drivers are made on the main thread and then used only by their connection's worker, but for
// Interrupt, which any thread may call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Astrel3D {

struct tDatabaseValue
{
	enum eType : uint8_t
	{
		TYPE_NULL,
		TYPE_INTEGER,
		TYPE_REAL,
		TYPE_TEXT,
		TYPE_BLOB,
	};

	static tDatabaseValue Integer(int64_t llValue)
	{
		tDatabaseValue value;
		value.m_Type = TYPE_INTEGER;
		value.m_llInteger = llValue;
		return value;
	}
	static tDatabaseValue Real(double dValue)
	{
		tDatabaseValue value;
		value.m_Type = TYPE_REAL;
		value.m_dReal = dValue;
		return value;
	}
	static tDatabaseValue Data(eType type, const void* pData, size_t length)
	{
		tDatabaseValue value;
		value.m_Type = type;
		value.m_strData.assign(static_cast<const char*>(pData), length);
		return value;
	}

	eType m_Type = TYPE_NULL;
	int64_t m_llInteger = 0;
	double m_dReal = 0.0;
	// Text (UTF-8 as stored) or blob bytes.
	std::string m_strData;
};

struct tDatabaseStatement
{
	std::string m_strSQL;
	std::vector<tDatabaseValue> m_Params;
};

struct tDatabaseResult
{
	std::vector<std::string> m_Columns;
	std::vector<std::vector<tDatabaseValue>> m_Rows;
	int64_t m_llAffectedRows = 0;
	int64_t m_llLastInsertId = 0;

	// What one value costs beyond its text or blob, here and once made a script value in its
	// row's map: without it, many columns of many rows of small values fit every other limit.
	static constexpr uint64_t VALUE_BYTES = 128;
	// Its text and blobs, and VALUE_BYTES a value.
	uint64_t CountBytes() const;
};

struct tDatabaseLimits
{
	// Milliseconds one statement may run (dbquerytimelimit).
	uint32_t m_uiTimeLimitMs = 10000;
	// Rows one result may hold (dbmaxrows).
	uint32_t m_uiMaxRows = 100000;
	// 64 MiB: the bytes of text and blobs one result may hold, so a few huge values cannot
	// fill the memory the row limit leaves open.
	uint64_t m_ullMaxResultBytes = 64ull << 20;
};

class CDatabaseDriver
{
public:
	explicit CDatabaseDriver(const tDatabaseLimits& limits) : m_Limits(limits) {}
	virtual ~CDatabaseDriver() = default;
	CDatabaseDriver(const CDatabaseDriver&) = delete;
	CDatabaseDriver& operator=(const CDatabaseDriver&) = delete;

	// Opens or connects; false with the reason.
	virtual bool Open(std::string& strError) = 0;
	// Runs one statement; false with the reason (the result is then not to be used).
	virtual bool Execute(const tDatabaseStatement& statement, tDatabaseResult& result, std::string& strError) = 0;
	// Closes the database; on the worker, as its last call.
	virtual void Close() = 0;
	// Any thread: the running statement, and every later one, stops as soon as it can.
	virtual void Interrupt() { m_bInterrupted = true; }

	virtual const char* GetBeginSQL() const { return "BEGIN"; }
	const tDatabaseLimits& GetLimits() const { return m_Limits; }

protected:
	// The error for a result that outgrew the limits, or empty while it fits.
	std::string CheckResultSize(const tDatabaseResult& result, uint64_t ullBytes) const;
	std::string TimeLimitError() const;

	tDatabaseLimits m_Limits;
	std::atomic<bool> m_bInterrupted{false};
};

}
