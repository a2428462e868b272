// A game mode's database traffic for PLAYERS players through the connection, worker and drivers that
// db.open gives scripts, on a SQLite file and on a private MariaDB server: each player's row read when
// it joins (the joins spread over the first tenth of the run), its row written once a minute, and a
// leaderboard read five times a second in all. Then the same path saturated, with QUEUE calls always
// waiting (dbqueuesize allows 1,024). The main thread runs 5 ms frames as the server does with
// players on, submitting calls and handing finished ones to their callbacks; it prints queries per
// second, the call-to-callback latency and the frames' own time.
//
//   DatabaseLoad [SECONDS] [PLAYERS]    KINDS=sqlite,mariadb SATURATE=SECONDS QUEUE=CALLS
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Engine/FrameTimeHistogram.h"
#include "Scripting/DatabaseConnection.h"
#include "Scripting/DatabaseURI.h"
#include "Scripting/MariaDBDriver.h"
#include "Scripting/MariaDBTestServer.h"
#include "Scripting/SQLiteDriver.h"

using namespace Astrel3D;
using Clock = std::chrono::steady_clock;

namespace {

// The server's frame pace with players on.
constexpr auto FRAME = std::chrono::milliseconds(5);
constexpr double LEADERBOARD_PER_SECOND = 5.0;

uint64_t MicrosecondsSince(Clock::time_point start)
{
	return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

std::string PlayerName(uint32_t uiPlayer)
{
	return "player" + std::to_string(uiPlayer);
}

tDatabaseStatement Statement(const char* szSQL, std::vector<tDatabaseValue> params = {})
{
	return tDatabaseStatement{szSQL, std::move(params)};
}

tDatabaseValue Text(const std::string& str)
{
	return tDatabaseValue::Data(tDatabaseValue::TYPE_TEXT, str.data(), str.size());
}

tDatabaseStatement ReadPlayer(uint32_t uiPlayer)
{
	return Statement("SELECT money, kills, seen FROM players WHERE name = ?", {Text(PlayerName(uiPlayer))});
}

tDatabaseStatement WritePlayer(uint32_t uiPlayer, int64_t llNow)
{
	return Statement("UPDATE players SET money = money + ?, kills = kills + ?, seen = ? WHERE name = ?",
		{tDatabaseValue::Integer(25), tDatabaseValue::Integer(uiPlayer % 3), tDatabaseValue::Integer(llNow), Text(PlayerName(uiPlayer))});
}

tDatabaseStatement ReadLeaderboard()
{
	return Statement("SELECT name, kills FROM players ORDER BY kills DESC LIMIT 10");
}

// The main thread's side of one database: what CDatabaseMgr does for scripts, with the script
// callback replaced by reading the rows it would be given.
class CLoad
{
public:
	explicit CLoad(std::unique_ptr<CDatabaseDriver> pDriver) : m_Connection(std::move(pDriver)) {}

	bool Start() { return m_Connection.Start(); }

	void Call(tDatabaseStatement statement, bool bTransaction = false)
	{
		tDatabaseJob job;
		job.m_ullTicket = m_ullNextTicket++;
		job.m_bTransaction = bTransaction;
		job.m_Statements.push_back(std::move(statement));
		m_Pending.push_back(Clock::now());
		m_Connection.Submit(std::move(job));
	}

	void CallBatch(std::vector<tDatabaseStatement> statements)
	{
		tDatabaseJob job;
		job.m_ullTicket = m_ullNextTicket++;
		job.m_bTransaction = true;
		job.m_Statements = std::move(statements);
		m_Pending.push_back(Clock::now());
		m_Connection.Submit(std::move(job));
	}

	// One frame's delivery, as the server's frame does it.
	void Deliver()
	{
		m_Outcomes.clear();
		m_Connection.TakeOutcomes(m_Outcomes);
		for (tDatabaseOutcome& outcome : m_Outcomes)
		{
			m_Latencies.push_back(MicrosecondsSince(m_Pending.front()));
			m_WorkerTimes.push_back(outcome.m_ullMicroseconds);
			m_Pending.pop_front();
			if (!outcome.m_pResult)
			{
				if (m_ullErrors++ == 0)
					fprintf(stderr, "first error: %s\n", outcome.m_strError.c_str());
				continue;
			}
			CArgument* pRows = static_cast<CArgumentMap*>(static_cast<CArgument*>(outcome.m_pResult))->Get("rows");
			if (pRows && pRows->IsArray())
				m_ullRows += static_cast<CArgumentArray*>(pRows)->GetArrayCount();
		}
	}

	// Frames until every call has called back.
	void Drain()
	{
		while (!m_Pending.empty())
		{
			std::this_thread::sleep_for(FRAME);
			Deliver();
		}
	}

	size_t Waiting() const { return m_Pending.size(); }
	void ResetFigures()
	{
		m_Latencies.clear();
		m_WorkerTimes.clear();
		m_ullErrors = 0;
		m_ullRows = 0;
	}

	std::vector<uint64_t> m_Latencies;
	// What the worker spent on each call, without the wait in the queue and for the next frame.
	std::vector<uint64_t> m_WorkerTimes;
	uint64_t m_ullErrors = 0;
	uint64_t m_ullRows = 0;

private:
	CDatabaseConnection m_Connection;
	uint64_t m_ullNextTicket = 1;
	std::deque<Clock::time_point> m_Pending;
	std::vector<tDatabaseOutcome> m_Outcomes;
};

uint64_t Percentile(std::vector<uint64_t> values, double dPercentile)
{
	if (values.empty())
		return 0;
	std::sort(values.begin(), values.end());
	size_t index = static_cast<size_t>(dPercentile / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
	return values[std::min(index, values.size() - 1)];
}

void Report(const char* szKind, const char* szPhase, const CLoad& load, const CFrameTimeHistogram& frames, double dSeconds)
{
	auto ms = [](uint64_t ullMicroseconds) { return static_cast<double>(ullMicroseconds) / 1000.0; };
	printf("%-8s %-10s %7zu calls %7.1f q/s | call to callback p50 %6.2f p99 %6.2f max %6.2f ms | worker p99 %6.2f ms | frame p99 %5.2f max %5.2f ms"
		   " | errors %llu\n",
		szKind, szPhase, load.m_Latencies.size(), static_cast<double>(load.m_Latencies.size()) / dSeconds, ms(Percentile(load.m_Latencies, 50)),
		ms(Percentile(load.m_Latencies, 99)), ms(Percentile(load.m_Latencies, 100)), ms(Percentile(load.m_WorkerTimes, 99)),
		ms(frames.GetPercentileMicroseconds(99)),
		ms(frames.GetMaxMicroseconds()), static_cast<unsigned long long>(load.m_ullErrors));
	fflush(stdout);
}

// Runs frames for the given time; each frame calls plan(seconds since start) to submit, then delivers.
void RunFrames(CLoad& load, double dSeconds, CFrameTimeHistogram& frames, const std::function<void(double)>& plan)
{
	Clock::time_point start = Clock::now();
	Clock::time_point next = start;
	for (;;)
	{
		Clock::time_point frameStart = Clock::now();
		double dAt = std::chrono::duration<double>(frameStart - start).count();
		if (dAt >= dSeconds)
			break;
		plan(dAt);
		load.Deliver();
		frames.Add(MicrosecondsSince(frameStart));
		next += FRAME;
		std::this_thread::sleep_until(next);
	}
}

bool Run(const char* szKind, std::unique_ptr<CDatabaseDriver> pDriver, double dSeconds, uint32_t uiPlayers, double dSaturate, uint32_t uiQueue)
{
	CLoad load(std::move(pDriver));
	if (!load.Start())
		return false;
	load.Call(Statement("CREATE TABLE players (name VARCHAR(32) PRIMARY KEY, money BIGINT NOT NULL, kills INT NOT NULL, seen BIGINT NOT NULL)"));
	load.Call(Statement("CREATE INDEX players_kills ON players (kills)"));
	std::vector<tDatabaseStatement> rows;
	for (uint32_t i = 0; i < uiPlayers; ++i)
		rows.push_back(Statement("INSERT INTO players VALUES (?, ?, 0, 0)", {Text(PlayerName(i)), tDatabaseValue::Integer(1000)}));
	load.CallBatch(std::move(rows));
	load.Drain();
	if (load.m_ullErrors)
		return false;
	load.ResetFigures();

	// Joins over the first tenth; each player's first write at its own point of its first minute.
	double dJoinSpread = dSeconds / 10.0;
	uint32_t uiJoined = 0;
	std::vector<double> nextWrite(uiPlayers);
	uint64_t ullLeaderboards = 0;
	CFrameTimeHistogram frames;
	RunFrames(load, dSeconds, frames, [&](double dAt) {
		for (; uiJoined < uiPlayers && dAt >= dJoinSpread * uiJoined / uiPlayers; ++uiJoined)
		{
			load.Call(ReadPlayer(uiJoined));
			nextWrite[uiJoined] = dAt + 60.0 * ((uiJoined * 7919u) % uiPlayers) / uiPlayers;
		}
		for (uint32_t i = 0; i < uiJoined; ++i)
			if (dAt >= nextWrite[i])
			{
				load.Call(WritePlayer(i, static_cast<int64_t>(dAt * 1000)));
				nextWrite[i] += 60.0;
			}
		for (; ullLeaderboards < static_cast<uint64_t>(dAt * LEADERBOARD_PER_SECOND); ++ullLeaderboards)
			load.Call(ReadLeaderboard());
	});
	load.Drain();
	Report(szKind, "game mode", load, frames, dSeconds);
	bool bOk = load.m_ullErrors == 0;

	// As fast as the worker goes: half key reads, half single-row writes, each its own commit.
	load.ResetFigures();
	frames.Reset();
	uint32_t uiNext = 0;
	RunFrames(load, dSaturate, frames, [&](double dAt) {
		while (load.Waiting() < uiQueue)
		{
			uint32_t uiPlayer = uiNext++ % uiPlayers;
			load.Call(uiNext % 2 ? ReadPlayer(uiPlayer) : WritePlayer(uiPlayer, static_cast<int64_t>(dAt * 1000)));
		}
	});
	load.Drain();
	Report(szKind, "saturated", load, frames, dSaturate);
	return bOk && load.m_ullErrors == 0;
}

double EnvNumber(const char* szName, double dDefault)
{
	const char* szValue = getenv(szName);
	return szValue && *szValue ? atof(szValue) : dDefault;
}

}

int main(int argc, char** argv)
{
	double dSeconds = argc > 1 ? atof(argv[1]) : 60.0;
	long lPlayers = argc > 2 ? atol(argv[2]) : 1000;
	uint32_t uiPlayers = lPlayers > 0 && lPlayers <= 1000000 ? static_cast<uint32_t>(lPlayers) : 0;
	double dSaturate = EnvNumber("SATURATE", 10.0);
	double dQueue = EnvNumber("QUEUE", 256);
	uint32_t uiQueue = dQueue >= 1 && dQueue <= 1000000 ? static_cast<uint32_t>(dQueue) : 0;
	std::string strKinds = getenv("KINDS") ? getenv("KINDS") : "sqlite,mariadb";
	// A day, a million players and a million calls waiting: past these a typo, not a run.
	if (!(dSeconds > 0 && dSeconds <= 86400) || uiPlayers == 0 || uiPlayers > 1000000 || !(dSaturate > 0 && dSaturate <= 86400) ||
		uiQueue == 0 || uiQueue > 1000000)
	{
		fprintf(stderr, "usage: DatabaseLoad [SECONDS up to 86400] [PLAYERS up to 1000000]\n");
		return 2;
	}
	CMariaDBDriver::InitialiseLibrary();
	tDatabaseLimits limits;
	printf("%u players, %.0f s of game-mode traffic, then %.0f s saturated with %u calls waiting; one connection a database\n", uiPlayers,
		dSeconds, dSaturate, uiQueue);
	bool bOk = true;

	if (strKinds.find("sqlite") != std::string::npos)
	{
		char szFolder[] = "/tmp/astrel-dbload-XXXXXX";
		if (!mkdtemp(szFolder))
			return 1;
		std::string strFile = std::string(szFolder) + "/game.db";
		bOk = Run("sqlite", std::unique_ptr<CDatabaseDriver>(new CSQLiteDriver(strFile, limits)), dSeconds, uiPlayers, dSaturate, uiQueue) && bOk;
		for (const char* szSuffix : {"", "-wal", "-shm"})
			unlink((strFile + szSuffix).c_str());
		rmdir(szFolder);
	}
	if (strKinds.find("mariadb") != std::string::npos)
	{
		CMariaDBTestServer server;
		std::string strError = server.Start();
		if (!strError.empty())
		{
			fprintf(stderr, "mariadb: %s\n", strError.c_str());
			return 1;
		}
		tDatabaseURI uri;
		if (!uri.Parse(server.URI(), strError))
			return 1;
		bOk = Run("mariadb", std::unique_ptr<CDatabaseDriver>(new CMariaDBDriver(uri, limits)), dSeconds, uiPlayers, dSaturate, uiQueue) && bOk;
	}
	return bOk ? 0 : 1;
}
