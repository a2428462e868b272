// The streaming and sync passes at full size: 16,384 elements over a map, 254 moving clients.
#include <benchmark/benchmark.h>

#include <random>

#include "Multiplayer/ElementTestWorld.h"

using namespace Astrel3D;
using namespace ElementTest;

namespace {

constexpr int CLIENTS = 254;
constexpr float MAP_SIZE = 6000.0f;

// A full-size world shared by the streaming and sync benchmarks. It is filled once with players at
// random points, then with elements until the manager reaches its capacity.
struct tBenchWorld
{
	// The generator is seeded with 1, so every run places players and elements at the same points.
	// Coordinates fall in a 6000-unit square centred on the origin, at height 0.
	tBenchWorld() : m_World(CLIENTS), m_Random(1)
	{
		std::uniform_real_distribution<float> coordinate(-MAP_SIZE / 2, MAP_SIZE / 2);
		for (int i = 0; i < CLIENTS; ++i)
			m_Players.push_back(m_World.GivePlayer(i, {coordinate(m_Random), coordinate(m_Random), 0}));
		while (m_World.m_Manager.GetCount() < CNetObjectMgr::CAPACITY)
			m_World.Spawn({coordinate(m_Random), coordinate(m_Random), 0}, ELEMENT_OBJECT, true, 100.0f, 200.0f);
		// One streaming pass before any timing settles the initial state. The packets it produced
		// are dropped so the timed passes start from an empty capture.
		m_World.m_Manager.UpdateStreaming();
		m_World.m_Shim.m_Sent.clear();
	}

	// Each player moves up to 20 units on each axis per call. Nothing keeps players on the map, so
	// over many iterations they drift as a random walk.
	void MovePlayers()
	{
		std::uniform_real_distribution<float> step(-20.0f, 20.0f);
		for (CTestEntity* pPlayer : m_Players)
		{
			pPlayer->m_Position.x += step(m_Random);
			pPlayer->m_Position.y += step(m_Random);
		}
	}

	CWorld m_World;
	std::mt19937 m_Random;
	std::vector<CTestEntity*> m_Players;
};

tBenchWorld& World()
{
	// The world is built on the first call and never deleted. Both benchmarks therefore use the
	// same world, and BM_SyncPass sees players where BM_StreamingPass left them.
	static tBenchWorld* pWorld = new tBenchWorld();
	return *pWorld;
}

}

static void BM_StreamingPass(benchmark::State& state)
{
	tBenchWorld& world = World();
	for (auto _ : state)
	{
		// Moving players and emptying the capture stay out of the timing; only UpdateStreaming is
		// measured.
		state.PauseTiming();
		world.MovePlayers();
		world.m_World.m_Shim.m_Sent.clear();
		state.ResumeTiming();
		world.m_World.m_Manager.UpdateStreaming();
	}
	state.counters["elements"] = static_cast<double>(world.m_World.m_Manager.GetCount());
	state.counters["clients"] = CLIENTS;
}
BENCHMARK(BM_StreamingPass)->Unit(benchmark::kMillisecond);

static void BM_SyncPass(benchmark::State& state)
{
	tBenchWorld& world = World();
	size_t records = 0;
	for (auto _ : state)
	{
		state.PauseTiming();
		world.m_World.m_Shim.m_Sent.clear();
		state.ResumeTiming();
		world.m_World.m_Manager.SendAllSync(PACKET_PRIORITY_LOW, 0);
		// Counting records is paused as well. kAvgIterations then divides the total by the
		// iteration count, so 3 passes with 3000 records in all report 1000.
		state.PauseTiming();
		for (const tSent& sent : world.m_World.m_Shim.m_Sent)
			records += CCapturingShim::BatchIds(sent).size();
		state.ResumeTiming();
	}
	state.counters["records/pass"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SyncPass)->Unit(benchmark::kMillisecond);

// 254 players in one place, each synced by its own client: every client has 253 records due each
// round, and the budget (the argument; 0 for none) decides how many it gets.
static void BM_SyncPassOnePlace(benchmark::State& state)
{
	// A fresh world is built each time the function runs, not the shared one. Players stand on a
	// 16-wide grid: player 17 is at (1, 1), and 254 players fill 15 rows plus 14 places of a 16th.
	CWorld world(CLIENTS);
	for (int i = 0; i < CLIENTS; ++i)
		world.GivePlayer(i, {static_cast<float>(i % 16), static_cast<float>(i / 16), 0});
	tSyncPolicy policy = tSyncPolicy::EveryRound();
	ParseSyncBands("100:1 300:2 *:4", &policy.m_Bands);
	// The value from Arg(0) or Arg(16) is cast straight into the policy's budget before
	// SetSyncPolicy applies it.
	policy.m_uiBudget = static_cast<uint32_t>(state.range(0));
	world.m_Manager.SetSyncPolicy(policy);
	world.m_Manager.UpdateStreaming();
	size_t records = 0;
	for (auto _ : state)
	{
		state.PauseTiming();
		world.m_Shim.m_Sent.clear();
		state.ResumeTiming();
		world.m_Manager.SendAllSync(PACKET_PRIORITY_LOW, 0);
		state.PauseTiming();
		for (const tSent& sent : world.m_Shim.m_Sent)
			records += CCapturingShim::BatchIds(sent).size();
		state.ResumeTiming();
	}
	state.counters["records/pass"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SyncPassOnePlace)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond);
