#include "Scripting/DatabaseConnection.h"

#include "Engine/Threads.h"

namespace Astrel3D {

class CDatabaseConnection::CWorker : public Thread
{
public:
	explicit CWorker(CDatabaseConnection* pConnection) : Thread("Database"), m_pConnection(pConnection) {}
	int Main() override
	{
		m_pConnection->Work();
		return 0;
	}

private:
	CDatabaseConnection* m_pConnection;
};

namespace {

CArgument* MakeInteger(int64_t llValue)
{
	if (llValue >= INT32_MIN && llValue <= INT32_MAX)
		return new CArgumentInteger(static_cast<int32_t>(llValue));
	return new CArgumentLongInteger(llValue);
}

CArgument* MakeValue(const tDatabaseValue& value)
{
	switch (value.m_Type)
	{
	case tDatabaseValue::TYPE_INTEGER: return MakeInteger(value.m_llInteger);
	case tDatabaseValue::TYPE_REAL: return new CArgumentDouble(value.m_dReal);
	case tDatabaseValue::TYPE_TEXT: return new CArgumentString(value.m_strData.data(), value.m_strData.size());
	case tDatabaseValue::TYPE_BLOB: return new CArgumentBytes(value.m_strData.data(), value.m_strData.size());
	default: return new CArgument(ARGUMENT_NIL);
	}
}

}

CDatabaseConnection::CDatabaseConnection(std::unique_ptr<CDatabaseDriver> pDriver) : m_pDriver(std::move(pDriver))
{
}

CDatabaseConnection::~CDatabaseConnection()
{
	Abandon();
	Join();
}

bool CDatabaseConnection::Start()
{
	m_pWorker.reset(new CWorker(this));
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		m_bFinished = false;
	}
	if (!m_pWorker->Start())
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		m_bFinished = true;
		m_pWorker.reset();
		return false;
	}
	return true;
}

bool CDatabaseConnection::Submit(tDatabaseJob job)
{
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		if (m_bClosing || m_bAbandoned)
			return false;
		m_Jobs.push_back(std::move(job));
	}
	m_Wake.notify_one();
	return true;
}

void CDatabaseConnection::TakeOutcomes(std::vector<tDatabaseOutcome>& outcomes)
{
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		for (tDatabaseOutcome& outcome : m_Outcomes)
			outcomes.push_back(std::move(outcome));
		m_Outcomes.clear();
		m_ullWaitingBytes = 0;
		m_bWaitingForRoom = false;
	}
	m_Wake.notify_one();
}

void CDatabaseConnection::Close()
{
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		m_bClosing = true;
	}
	m_Wake.notify_one();
}

void CDatabaseConnection::Abandon()
{
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		m_bAbandoned = true;
		m_Jobs.clear();
	}
	m_pDriver->Interrupt();
	m_Wake.notify_one();
}

bool CDatabaseConnection::IsFinished() const
{
	std::lock_guard<std::mutex> lock(m_Lock);
	return m_bFinished;
}

bool CDatabaseConnection::IsWaitingForRoom() const
{
	std::lock_guard<std::mutex> lock(m_Lock);
	return m_bWaitingForRoom;
}

void CDatabaseConnection::Join()
{
	if (m_pWorker)
		m_pWorker->Join();
	m_pWorker.reset();
}

CArgumentMap* CDatabaseConnection::MakeResult(const tDatabaseResult& result)
{
	CArgumentMap* pResult = new CArgumentMap(3);
	CArgumentArray* pRows = new CArgumentArray(result.m_Rows.size());
	for (const std::vector<tDatabaseValue>& row : result.m_Rows)
	{
		CArgumentMap* pRow = new CArgumentMap(row.size());
		// A name given twice keeps its first column (replacing would free a value here, off the main thread).
		for (size_t i = 0; i < row.size() && i < result.m_Columns.size(); ++i)
			if (!pRow->Get(result.m_Columns[i]))
				pRow->SetAndOwn(result.m_Columns[i], MakeValue(row[i]));
		pRows->AddAndOwn(pRow);
	}
	pResult->SetAndOwn("rows", pRows);
	pResult->SetAndOwn("affectedRows", MakeInteger(result.m_llAffectedRows));
	pResult->SetAndOwn("lastInsertId", MakeInteger(result.m_llLastInsertId));
	return pResult;
}

tDatabaseOutcome CDatabaseConnection::Run(tDatabaseJob& job)
{
	tDatabaseOutcome outcome;
	outcome.m_ullTicket = job.m_ullTicket;
	auto started = std::chrono::steady_clock::now();
	if (!m_strOpenError.empty())
	{
		outcome.m_strError = m_strOpenError;
		return outcome;
	}
	if (!job.m_bTransaction)
	{
		tDatabaseResult result;
		if (m_pDriver->Execute(job.m_Statements[0], result, outcome.m_strError))
		{
			outcome.m_pResult = Adopt<CArgument>(MakeResult(result));
			outcome.m_ullBytes = result.CountBytes();
		}
	}
	else
	{
		tDatabaseResult ignored;
		tDatabaseStatement begin{m_pDriver->GetBeginSQL(), {}};
		if (!m_pDriver->Execute(begin, ignored, outcome.m_strError))
		{
			outcome.m_strError = "could not begin the transaction: " + outcome.m_strError;
		}
		else
		{
			std::vector<tDatabaseResult> results(job.m_Statements.size());
			// The outcome is one result: its statements' results together keep to one's limit.
			uint64_t ullBytes = 0, ullLimit = m_pDriver->GetLimits().m_ullMaxResultBytes;
			for (size_t i = 0; i < job.m_Statements.size() && outcome.m_strError.empty(); ++i)
			{
				std::string strError;
				if (!m_pDriver->Execute(job.m_Statements[i], results[i], strError))
					outcome.m_strError = "statement " + std::to_string(i + 1) + ": " + strError + "; the transaction was rolled back";
				else if ((ullBytes += results[i].CountBytes()) > ullLimit)
					outcome.m_strError = "statement " + std::to_string(i + 1) + ": the transaction's results hold more than " +
						std::to_string(ullLimit) + " bytes; the transaction was rolled back";
			}
			tDatabaseStatement end{outcome.m_strError.empty() ? "COMMIT" : "ROLLBACK", {}};
			std::string strEndError;
			if (!m_pDriver->Execute(end, ignored, strEndError) && outcome.m_strError.empty())
			{
				outcome.m_strError = "could not commit the transaction: " + strEndError;
				tDatabaseStatement rollback{"ROLLBACK", {}};
				m_pDriver->Execute(rollback, ignored, strEndError);
			}
			if (outcome.m_strError.empty())
			{
				CArgumentArray* pResults = new CArgumentArray(results.size());
				for (const tDatabaseResult& result : results)
				{
					pResults->AddAndOwn(MakeResult(result));
					outcome.m_ullBytes += result.CountBytes();
				}
				CArgumentMap* pResult = new CArgumentMap(1);
				pResult->SetAndOwn("results", pResults);
				outcome.m_pResult = Adopt<CArgument>(pResult);
			}
		}
	}
	outcome.m_ullMicroseconds =
		static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
	return outcome;
}

void CDatabaseConnection::Work()
{
	std::string strError;
	if (!m_pDriver->Open(strError))
		m_strOpenError = strError.empty() ? "could not open the database" : strError;
	uint64_t ullRoom = 2 * m_pDriver->GetLimits().m_ullMaxResultBytes;
	std::unique_lock<std::mutex> lock(m_Lock);
	while (true)
	{
		m_Wake.wait(lock, [&] {
			m_bWaitingForRoom = !m_Jobs.empty() && m_ullWaitingBytes >= ullRoom;
			return m_bAbandoned || (m_bClosing && m_Jobs.empty()) || (!m_Jobs.empty() && !m_bWaitingForRoom);
		});
		m_bWaitingForRoom = false;
		if (m_bAbandoned || m_Jobs.empty())
			break;
		tDatabaseJob job = std::move(m_Jobs.front());
		m_Jobs.pop_front();
		lock.unlock();
		tDatabaseOutcome outcome = Run(job);
		lock.lock();
		// Kept even when abandoned: script values are let go on the main thread, never here.
		m_ullWaitingBytes += outcome.m_ullBytes;
		m_Outcomes.push_back(std::move(outcome));
	}
	lock.unlock();
	m_pDriver->Close();
	lock.lock();
	m_bFinished = true;
}

}
