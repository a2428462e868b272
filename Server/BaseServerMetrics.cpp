// The "/metrics" page: what an operator's Prometheus scrapes once it is switched on.
#include "Multiplayer/NetObjectMgr.h"
#include "Server/BaseServer.h"
#include "Server/ServerResourceMgr.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "Engine/OS.h"
#include "Multiplayer/NetObject.h"
#include "Network/ENetSystem.h"
#include "Scripting/DatabaseMgr.h"
#include "Scripting/Resource.h"
#include "Server/MetricsWriter.h"

using namespace Astrel3D;

namespace {

// Reads the second field of /proc/self/statm, the resident size in pages, and multiplies it by the
// page size, so 3000 pages of 4096 bytes give 12288000. It returns 0 if the file cannot be opened
// or fewer than two numbers are read.
uint64_t GetResidentBytes()
{
	FILE* pFile = std::fopen("/proc/self/statm", "r");
	if (!pFile)
		return 0;
	unsigned long ulSize = 0, ulResident = 0;
	int iRead = std::fscanf(pFile, "%lu %lu", &ulSize, &ulResident);
	std::fclose(pFile);
	return iRead == 2 ? static_cast<uint64_t>(ulResident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Adds the process's user and system CPU time from getrusage, in seconds. It returns 0.0 if the
// call fails.
double GetCpuSeconds()
{
	rusage usage = {};
	if (getrusage(RUSAGE_SELF, &usage) != 0)
		return 0.0;
	// Turns whole seconds plus microseconds into one double: 3 s and 250000 µs give 3.25.
	auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
	return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The registered engines by script kind, the order the per-resource samples have always had.
std::vector<CScriptingVM*> EnginesByKind(const CScripting* pScripting)
{
	std::vector<CScriptingVM*> engines;
	for (size_t i = 0; i < pScripting->GetVMCount(); ++i)
		engines.push_back(pScripting->GetVMAt(i));
	// Sorts pointer copies by ascending script kind and leaves the scripting list in its own
	// order.
	std::sort(engines.begin(), engines.end(),
		[](const CScriptingVM* pA, const CScriptingVM* pB) { return pA->GetLanguage().m_uiScriptKind < pB->GetLanguage().m_uiScriptKind; });
	return engines;
}

}

// Builds the whole page as text. Each Family line gives the name, type and help, and the samples
// of that family follow it. OnFrame calls this at each query refresh, when metrics are on, and
// hands the text to the HTTP server. Between refreshes the served page stays the same.
std::string CBaseServer::RenderMetrics()
{
	CMetricsWriter out;

	out.Family("astrel_players", "gauge", "Players who have joined.");
	out.Sample("astrel_players", static_cast<uint64_t>(m_iPlayerCount));
	out.Family("astrel_max_players", "gauge", "The player limit.");
	out.Sample("astrel_max_players", static_cast<uint64_t>(m_Settings.m_iMaxPlayers));
	out.Family("astrel_peers", "gauge", "Connections on the game port, joined or not.");
	// With no network system the gauge reads 0.
	out.Sample("astrel_peers", static_cast<uint64_t>(GetNetSystem() ? GetNetSystem()->GetConnectedPeers() : 0));

	// A std::map keeps one sample per class name, in sorted name order. Objects with no reflected
	// class are counted together under "Element".
	std::map<std::string, uint64_t> elements;
	if (m_pElementManager)
	{
		m_pElementManager->ForEachOfType(0, [&elements](CNetObject* pObject) {
			ReflectedClass* pClass = pObject->GetReflectedClass();
			++elements[pClass ? pClass->GetName() : "Element"];
		});
	}
	out.Family("astrel_elements", "gauge", "Registered elements by class.");
	for (const auto& entry : elements)
		out.Sample("astrel_elements", {{"type", entry.first}}, entry.second);

	// Cumulative buckets in seconds; their edges fall on the histogram's own.
	static const uint64_t s_rgullEdges[] = {500, 1000, 2000, 4000, 8000, 16000, 33000, 50000, 100000};
	// The edges above are in microseconds, the unit m_FrameTimes counts in. They are printed as
	// seconds only for the label.
	out.Family("astrel_frame_seconds", "histogram", "Work of one server frame, the wait for the network left out.");
	for (uint64_t ullEdge : s_rgullEdges)
	{
		char szEdge[32];
		// %g gives short labels: 500 becomes "0.0005" and 33000 becomes "0.033".
		std::snprintf(szEdge, sizeof(szEdge), "%g", static_cast<double>(ullEdge) / 1e6);
		// Each bucket counts every frame at or below its edge, so the counts never fall from one
		// edge to the next.
		out.Sample("astrel_frame_seconds_bucket", {{"le", szEdge}}, m_FrameTimes.CountAtOrBelow(ullEdge));
	}
	// The +Inf bucket must equal _count, so it is the total number of frames recorded.
	out.Sample("astrel_frame_seconds_bucket", {{"le", "+Inf"}}, m_FrameTimes.GetCount());
	out.Sample("astrel_frame_seconds_sum", static_cast<double>(m_FrameTimes.GetTotalMicroseconds()) / 1e6);
	out.Sample("astrel_frame_seconds_count", m_FrameTimes.GetCount());

	// m_rgullTraffic holds, in order, received packets, received bytes, sent packets and sent
	// bytes, as the four samples below read it. It is a member, so with no network system the last
	// values stay in place instead of dropping to zero.
	if (GetNetSystem())
		GetNetSystem()->TakeTraffic(m_rgullTraffic);
	out.Family("astrel_network_received_packets_total", "counter", "Datagrams received on the game port.");
	out.Sample("astrel_network_received_packets_total", m_rgullTraffic[0]);
	out.Family("astrel_network_received_bytes_total", "counter", "Bytes received on the game port.");
	out.Sample("astrel_network_received_bytes_total", m_rgullTraffic[1]);
	out.Family("astrel_network_sent_packets_total", "counter", "Datagrams sent on the game port.");
	out.Sample("astrel_network_sent_packets_total", m_rgullTraffic[2]);
	out.Family("astrel_network_sent_bytes_total", "counter", "Bytes sent on the game port.");
	out.Sample("astrel_network_sent_bytes_total", m_rgullTraffic[3]);

	out.Family("astrel_query_replies_sent_total", "counter", "Server browser queries answered.");
	out.Sample("astrel_query_replies_sent_total", m_QueryHandler.GetRepliesSent());
	out.Family("astrel_query_replies_dropped_total", "counter", "Server browser queries over the limits, left unanswered.");
	out.Sample("astrel_query_replies_dropped_total", m_QueryHandler.GetRepliesDropped());

	CHttpFileCache::tStats cache = m_HttpServer.GetCacheStats();
	out.Family("astrel_http_cache_hits_total", "counter", "Files the HTTP file server answered from memory.");
	out.Sample("astrel_http_cache_hits_total", cache.m_ullHits);
	out.Family("astrel_http_cache_misses_total", "counter", "Files the HTTP file server read from disk.");
	out.Sample("astrel_http_cache_misses_total", cache.m_ullMisses);
	out.Family("astrel_http_cache_bytes", "gauge", "Bytes of files the HTTP file server holds in memory (httpcachesize).");
	out.Sample("astrel_http_cache_bytes", cache.m_ullBytes);

	out.Family("astrel_limit_drops_total", "counter", "Messages and connections the abuse limits turned away, by kind.");
	// The names must stay in the order of the m_rgullLimitDrops indexes, since entry i labels slot
	// i.
	static const char* const s_rgszKinds[LIMIT_KIND_COUNT] = {"chat", "commands", "keys", "relays", "oversized"};
	for (int i = 0; i < LIMIT_KIND_COUNT; ++i)
		out.Sample("astrel_limit_drops_total", {{"kind", s_rgszKinds[i]}}, m_rgullLimitDrops[i]);
	// This adds four more kinds from other counters. The queries value is the same number as
	// astrel_query_replies_dropped_total, shown again so that all refusals can be summed in one
	// family.
	out.Sample("astrel_limit_drops_total", {{"kind", "queries"}}, m_QueryHandler.GetRepliesDropped());
	out.Sample("astrel_limit_drops_total", {{"kind", "peers_per_address"}}, m_ullPeersRefused);
	out.Sample("astrel_limit_drops_total", {{"kind", "join_timeout"}}, m_ullPeersTimedOut);
	out.Sample("astrel_limit_drops_total", {{"kind", "bad_sync"}}, m_pElementManager ? m_pElementManager->GetRejectedRecords() : 0);

	out.Family("astrel_sync_records_total", "counter",
		"Sync records due for players: sent, deferred over a player's syncbudget to a later pass, or thinned while the server was overloaded.");
	// With no element manager the samples give the struct's default values.
	CNetObjectMgr::tSyncCounts sync;
	if (m_pElementManager)
		sync = m_pElementManager->GetSyncCounts();
	out.Sample("astrel_sync_records_total", {{"outcome", "sent"}}, sync.m_ullSent);
	out.Sample("astrel_sync_records_total", {{"outcome", "deferred"}}, sync.m_ullDeferred);
	out.Sample("astrel_sync_records_total", {{"outcome", "thinned"}}, sync.m_ullThinned);
	out.Family("astrel_sync_passes_skipped_total", "counter", "Sync passes a player missed because its previous batch had not left yet.");
	out.Sample("astrel_sync_passes_skipped_total", sync.m_ullPassesSkipped);
	out.Family("astrel_sync_thinning_level", "gauge", "Overload thinning: sync beyond the nearest band goes 1/2^level as often.");
	out.Sample("astrel_sync_thinning_level", static_cast<uint64_t>(m_pElementManager ? m_pElementManager->GetSyncThinning() : 0));
	out.Family("astrel_network_compressing", "gauge", "1 while datagrams are compressed; an overloaded server sends them uncompressed.");
	out.Sample("astrel_network_compressing", static_cast<uint64_t>(GetNetSystem() && GetNetSystem()->IsCompressionEnabled() ? 1 : 0));
	// As with sync, the drops keep their default values when there is no network system.
	CENetSystem::tQueueDrops drops;
	if (GetNetSystem())
		drops = GetNetSystem()->GetQueueDrops();
	out.Family("astrel_network_queue_drops_total", "counter", "Unreliable messages dropped because the queue between the network and main threads was full.");
	out.Sample("astrel_network_queue_drops_total", {{"queue", "incoming"}}, drops.m_ullIncoming);
	out.Sample("astrel_network_queue_drops_total", {{"queue", "outgoing"}}, drops.m_ullOutgoing);
	out.Family("astrel_peers_overflowed_total", "counter", "Players disconnected because their reliable messages passed maxreliablequeue.");
	out.Sample("astrel_peers_overflowed_total", drops.m_ullPeersOverflowed);

	CScripting* pScripting = GetScripting();
	out.Family("astrel_script_seconds_total", "counter", "Time spent running scripts, by engine.");
	// The engine-wide families follow registration order (GetVMAt). Only the per-resource families
	// use the sorted list.
	for (size_t i = 0; i < pScripting->GetVMCount(); ++i)
	{
		CScriptingVM* pVM = pScripting->GetVMAt(i);
		out.Sample("astrel_script_seconds_total", {{"engine", pVM->GetEngineName()}}, static_cast<double>(pVM->m_ullRunMicroseconds) / 1e6);
	}
	out.Family("astrel_script_memory_bytes", "gauge", "Heap an engine holds for all its resources together.");
	for (size_t i = 0; i < pScripting->GetVMCount(); ++i)
	{
		CScriptingVM* pVM = pScripting->GetVMAt(i);
		out.Sample("astrel_script_memory_bytes", {{"engine", pVM->GetEngineName()}}, pVM->GetMemoryUsed());
	}

	// One sorted list serves both per-resource families, so each resource's engines appear in the
	// same order in both.
	const std::vector<CScriptingVM*> engines = EnginesByKind(pScripting);
	out.Family("astrel_resource_script_seconds_total", "counter", "Time spent in calls that entered a running resource's scripts, by engine.");
	// Counts running resources during this pass; the count is reported later as
	// astrel_resources_running.
	uint64_t ullRunning = 0;
	for (CResource* pResource : m_pResourceMgr->GetResources())
	{
		if (!pResource->IsRunning())
			continue;
		++ullRunning;
		for (CScriptingVM* pVM : engines)
		{
			// A resource with no environment for an engine's script kind gets no sample for that
			// engine, so it is left out rather than shown as zero.
			if (CScriptEnvironment* pEnvironment = pResource->GetEnvironment(pVM->GetLanguage().m_uiScriptKind))
				out.Sample("astrel_resource_script_seconds_total", {{"resource", pResource->GetName()}, {"engine", pVM->GetEngineName()}},
					static_cast<double>(pEnvironment->m_ullRunMicroseconds) / 1e6);
		}
	}
	// Rarely, and at once for a resource started since the last time.
	uint64_t ullNow = OS::GetTicks64();
	// Set when any running resource has an environment that has not yet been measured.
	bool bUnmeasured = false;
	for (CResource* pResource : m_pResourceMgr->GetResources())
		for (CScriptingVM* pVM : engines)
			if (CScriptEnvironment* pEnvironment = pResource->IsRunning() ? pResource->GetEnvironment(pVM->GetLanguage().m_uiScriptKind) : nullptr)
				bUnmeasured = bUnmeasured || !pEnvironment->m_bMemoryMeasured;
	// One unmeasured environment is enough to measure every engine at once. Each measurement moves
	// the next regular one forward by SCRIPT_MEMORY_MEASURE_MS from now.
	if (bUnmeasured || ullNow >= m_ullNextScriptMemoryMeasure)
	{
		for (size_t i = 0; i < pScripting->GetVMCount(); ++i)
			pScripting->GetVMAt(i)->MeasureMemory();
		m_ullNextScriptMemoryMeasure = ullNow + SCRIPT_MEMORY_MEASURE_MS;
	}
	out.Family("astrel_resource_script_memory_bytes", "gauge",
		"Heap held for a running resource's scripts, by engine, measured every 30 seconds: for JavaScript its realm's objects, "
		"scripts and code (strings are shared), for Lua what its scripts allocated and still hold, for Squirrel the strings and "
		"lists its tables reach (as the machine's limit counts them) less what all resources share.");
	// These samples read m_ullMemoryBytes as it stands, which may be a value from the last
	// measurement and not from this call.
	for (CResource* pResource : m_pResourceMgr->GetResources())
	{
		if (!pResource->IsRunning())
			continue;
		for (CScriptingVM* pVM : engines)
		{
			if (CScriptEnvironment* pEnvironment = pResource->GetEnvironment(pVM->GetLanguage().m_uiScriptKind))
				out.Sample("astrel_resource_script_memory_bytes", {{"resource", pResource->GetName()}, {"engine", pVM->GetEngineName()}},
					pEnvironment->m_ullMemoryBytes);
		}
	}
	// Takes one snapshot of the database statistics, so that counts, buckets, sum and open
	// connections all come from the same moment.
	tDatabaseStats db = m_pDatabaseMgr->GetStats();
	out.Family("astrel_db_queries_total", "counter", "Database calls of scripts that finished (a transaction counts once), by resource.");
	// Resources appear in the key order of m_PerResource. A resource shows only once it has an
	// entry there.
	for (const auto& entry : db.m_PerResource)
		out.Sample("astrel_db_queries_total", {{"resource", entry.first}}, entry.second.m_ullQueries);
	out.Family("astrel_db_errors_total", "counter", "Database calls of scripts that finished with an error, by resource.");
	for (const auto& entry : db.m_PerResource)
		out.Sample("astrel_db_errors_total", {{"resource", entry.first}}, entry.second.m_ullErrors);
	out.Family("astrel_db_query_seconds", "histogram", "Time a database call took on its worker thread.");
	// Unlike the frame edges, EDGES are already in seconds and are printed as they are.
	for (size_t i = 0; i < tDatabaseStats::EDGES.size(); ++i)
	{
		char szEdge[32];
		std::snprintf(szEdge, sizeof(szEdge), "%g", tDatabaseStats::EDGES[i]);
		out.Sample("astrel_db_query_seconds_bucket", {{"le", szEdge}}, db.m_Buckets[i]);
	}
	// As with frames, the +Inf bucket and _count are both the total number of finished calls.
	out.Sample("astrel_db_query_seconds_bucket", {{"le", "+Inf"}}, db.m_ullCount);
	out.Sample("astrel_db_query_seconds_sum", db.m_dSeconds);
	out.Sample("astrel_db_query_seconds_count", db.m_ullCount);
	out.Family("astrel_db_connections", "gauge", "Databases scripts have open.");
	out.Sample("astrel_db_connections", db.m_ullOpen);

	out.Family("astrel_resources_running", "gauge", "Resources running.");
	out.Sample("astrel_resources_running", ullRunning);

	// The two process_ families use the standard Prometheus process metric names. That lets common
	// dashboards and alerts read them without changes.
	out.Family("process_resident_memory_bytes", "gauge", "Resident memory of the server process.");
	out.Sample("process_resident_memory_bytes", GetResidentBytes());
	out.Family("process_cpu_seconds_total", "counter", "User and system CPU time of the server process.");
	out.Sample("process_cpu_seconds_total", GetCpuSeconds());
	// Returns the text that has built up, which the caller stores as the metrics page.
	return out.GetText();
}
