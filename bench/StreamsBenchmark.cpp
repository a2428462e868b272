// The binary reader and writer, script values in their stream form, and query replies.
#include <benchmark/benchmark.h>

#include "Engine/AstrelArguments.h"
#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Server/UlvaneGameProtocolHandler.h"

using namespace Astrel3D;

static void BM_WritePrimitives(benchmark::State& state)
{
	for (auto _ : state)
	{
		// A new packet is made each iteration, so its allocation and growth are part of the
		// measured cost.
		Strong<Packet> packet = Adopt(new Packet(4));
		CBinaryWriter writer(packet);
		for (int i = 0; i < 16; ++i)
		{
			writer.WriteInt32(i);
			writer.WriteVector3D(CVector3D(1.0f, 2.0f, 3.0f));
			writer.Write7BitEncodedInt(static_cast<uint32_t>(i * 300));
			writer.WriteString("player name");
		}
		// DoNotOptimize on the length keeps the writes from being optimized away.
		benchmark::DoNotOptimize(packet->GetLength());
	}
}
BENCHMARK(BM_WritePrimitives);

static void BM_ReadPrimitives(benchmark::State& state)
{
	Strong<Packet> packet = Adopt(new Packet(4));
	CBinaryWriter writer(packet);
	for (int i = 0; i < 16; ++i)
	{
		writer.WriteInt32(i);
		writer.WriteVector3D(CVector3D(1.0f, 2.0f, 3.0f));
		writer.Write7BitEncodedInt(static_cast<uint32_t>(i * 300));
		writer.WriteString("player name");
	}
	// The payload is built once outside the loop. Each iteration only wraps its bytes in a new
	// memory stream and reads them back.
	for (auto _ : state)
	{
		Strong<Stream> stream = Adopt<Stream>(new CMemoryStream(packet->GetData(), static_cast<size_t>(packet->GetLength())));
		CBinaryReader reader(stream);
		uint32_t uiHeader[2];
		// Two 32-bit words are read before the records. The 16 groups after them must be read in
		// the same order and types as written, or every later read is misaligned.
		reader.ReadUInt32(uiHeader, 2);
		// Declared outside the record loop so each ReadString reuses its buffer.
		std::string strName;
		for (int i = 0; i < 16; ++i)
		{
			int32_t iValue;
			CVector3D position;
			uint32_t uiValue;
			reader.ReadInt32(&iValue);
			reader.ReadVector3D(&position);
			reader.Read7BitEncodedInt(&uiValue);
			reader.ReadString(strName);
		}
		benchmark::DoNotOptimize(reader.HasFailed());
	}
}
BENCHMARK(BM_ReadPrimitives);

static Strong<CArgumentArray> SampleArguments()
{
	// A mix of a string, an int32, a float, a vector and a nested map, so the round trip covers
	// several payload kinds and one level of nesting.
	Strong<CArgumentArray> array = Adopt(new CArgumentArray());
	array->AddString("weapon");
	array->AddNumber(42);
	array->AddNumber(1.5f);
	array->AddVector3D(CVector3D(1, 2, 3));
	Strong<CArgumentMap> map = Adopt(new CArgumentMap());
	map->SetAndOwn("ammo", new CArgumentInteger(30));
	map->SetAndOwn("owner", new CArgumentString("Ann"));
	// Add appends a clone, so the array holds its own copy of the map and this local reference is
	// dropped on return.
	array->Add(map);
	return array;
}

static void BM_ArgumentsRoundTrip(benchmark::State& state)
{
	Strong<CArgumentArray> array = SampleArguments();
	for (auto _ : state)
	{
		Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
		array->Write(stream);
		// Rewind moves back to the start so Read sees what Write just produced. Read here applies
		// the default read limits.
		stream->Rewind();
		Strong<CArgumentArray> back = Adopt(new CArgumentArray());
		benchmark::DoNotOptimize(back->Read(stream));
	}
}
BENCHMARK(BM_ArgumentsRoundTrip);

static void BM_QueryReply(benchmark::State& state)
{
	CUlvaneGameProtocolHandler handler;
	CKVRServerInfo info;
	info.m_strProduct = "Zorvik";
	info.m_strServerName = "Benchmark Server";
	info.m_strGameMode = "Freeroam";
	for (int i = 0; i < 127; ++i)
		info.m_Players.emplace_back(static_cast<uint8_t>(i), "Player" + std::to_string(i));
	for (int i = 0; i < 20; ++i)
		info.m_Rules.emplace_back("rule" + std::to_string(i), "value");
	// The response is built once from the info, so the loop times only BuildReply answering the
	// same fixed request.
	handler.UpdateResponse(info);
	const uint8_t request[] = {0xFF, 0xFF, 'K', 'V', 'R', 0, 1, 1, 0x0F, 0x7F, 0, 0x03};
	std::vector<uint8_t> reply;
	for (auto _ : state)
	{
		handler.BuildReply(request, sizeof(request), reply);
		benchmark::DoNotOptimize(reply.data());
	}
	// Reports the size of the reply left by the last iteration.
	state.counters["bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_QueryReply);
