// The example game mode, in the language the first byte picks, run by a server in this process for
// three players and a stranger. The rest of the input is a list of operations: any client message;
// game messages and sync records that name elements which exist, with hostile floats; the mode's
// commands; network events; frames, in which timers fire and the streaming, sync and world passes run.
// Starting a mode costs most, so the mode restarts only when the language changes; otherwise a
// reset brings back the state a start gives. Fuzzing takes one language a process:
// --lang=js|lua|squirrel or FUZZ_GAMEMODE_LANG.
#include <algorithm>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Engine/Chunk.h"
#include "FuzzServerFixture.h"
#include "JSScripting/JSScripting.h"
#include "LuaScripting/LuaScripting.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Scripting/Resource.h"
#include "Scripting/TimerHandlers.h"
#include "Server/ServerResourceMgr.h"
#include "SquirrelScripting/SquirrelScripting.h"

using namespace FuzzServer;

namespace {

const char* const g_rgszModes[] = {"freeroam", "freeroam_lua", "freeroam_squirrel"};
const char* const g_rgszLanguages[] = {"js", "lua", "squirrel"};
const char* const g_rgszEngines[] = {CJSScripting::ENGINE_NAME, CLuaScripting::ENGINE_NAME, CSqScripting::ENGINE_NAME};
// The one language this process fuzzes, or -1 for all (replays).
int g_iOnlyMode = -1;
constexpr int PLAYERS = 3;
constexpr int STRANGER = 3;

// Every message a client may send, and some that no client sends or nobody handles.
const uint32_t g_rgIds[] = {1, 3, 4, 6, 7, 10, 12, 16, 27, 31, 33, 106, 107, 111, 116, 120, 121, 123, 124, 125, 126, 128, 132,
	133, 138, 139, 140, 141, 143, 144, 145, 146, 147, 148, 149, 151, 152, 154, 0, 2, 34, 101, 112, 180, 255};

// Game messages by their fields: 'E' an element id the input picks, 'F' a float the input picks,
// 'C' the create and sync data of an element the input picks, a digit that many bytes of input.
// Any further bytes the input gives follow.
struct tShape
{
	uint32_t m_uiId;
	const char* m_szFields;
};
const tShape g_rgShapes[] = {{106, "E1E"}, {107, "EE11"}, {120, "E1"}, {121, "E1"}, {123, "E441"}, {124, "E"}, {125, "E"}, {126, "E"},
	{128, "E144"}, {132, "EE"}, {144, "E1"}, {145, "E1"}, {146, "E1111"}, {147, "1EF"}, {147, "1E444444F"}, {148, "E"}, {31, "E"},
	{12, "2EE"}, {4, "224E"}, {111, "48C"}, {116, "48C"}};

const char* const g_rgszCommands[] = {"car", "weather", "say", "CAR", "Weather", "exit", "start", "nothing"};
const char* const g_rgszParameters[] = {"90", "91", "124", "0", "-1", "3", "255", "256", " 42 ", "1e3", "0x5A", "90abc", "", " ",
	"99999999999999999999", "-0", "+7", "nan", "Infinity", "1.5", "-2147483648"};
const char* const g_rgszEvents[] = {"ping", "Hit", "data", "car", "OnPlayerJoined", ""};

const float g_rgfValues[] = {INFINITY, -INFINITY, 3e38f, -3e38f, FLT_MAX, 0.0f, -0.0f, 1e-45f, 1.0f, -1.0f, 2.0f, 1e10f, -1e10f, 5000.0f,
	-1210.0f, 14.2f};
const uint32_t g_rguiNaNs[] = {0x7FC00000u, 0x7FA5A5A5u, 0xFFFFFFFFu, 0x7F800001u};
const double g_rgdValues[] = {INFINITY, -INFINITY, DBL_MAX, -DBL_MAX, 3e38, -3e38, 1e300, 0.0, -0.0, 5e-324, 1.0, -1.0, 0.5, 90.0, 124.0,
	2147483648.0, -2147483649.0, 4294967296.0, 9007199254740993.0, 1.8446744073709552e19, 255.0, 256.0};
const uint64_t g_rgullNaNs[] = {0x7FF8000000000000ull, 0x7FF8DEADBEEF0001ull, 0xFFFFFFFFFFFFFFFFull, 0x7FF0000000000001ull};

// The input, read from the front; past its end every byte reads as 0.
class CInput
{
public:
	CInput(const uint8_t* pData, size_t size) : m_pData(pData), m_Size(size) {}
	bool AtEnd() const { return m_At >= m_Size; }
	uint8_t Byte() { return m_At < m_Size ? m_pData[m_At++] : 0; }
	void Bytes(void* pOut, size_t length)
	{
		for (size_t i = 0; i < length; ++i)
			static_cast<uint8_t*>(pOut)[i] = Byte();
	}
	template<typename T>
	T Raw()
	{
		T value;
		Bytes(&value, sizeof(value));
		return value;
	}
	// Up to length bytes as they are, without copying.
	size_t Take(size_t length, const uint8_t** ppOut)
	{
		length = std::min(length, m_At < m_Size ? m_Size - m_At : 0);
		*ppOut = m_pData + m_At;
		m_At += length;
		return length;
	}
	// By a selector byte: one of the NaNs, one of the values, or past both, raw bits.
	float Float()
	{
		uint8_t selector = Byte();
		uint32_t uiBits;
		if (selector < std::size(g_rguiNaNs))
			uiBits = g_rguiNaNs[selector];
		else if (selector - std::size(g_rguiNaNs) < std::size(g_rgfValues))
			std::memcpy(&uiBits, &g_rgfValues[selector - std::size(g_rguiNaNs)], 4);
		else
			uiBits = Raw<uint32_t>();
		float f;
		std::memcpy(&f, &uiBits, 4);
		return f;
	}
	double Double()
	{
		uint8_t selector = Byte();
		uint64_t ullBits;
		if (selector < std::size(g_rgullNaNs))
			ullBits = g_rgullNaNs[selector];
		else if (selector - std::size(g_rgullNaNs) < std::size(g_rgdValues))
			std::memcpy(&ullBits, &g_rgdValues[selector - std::size(g_rgullNaNs)], 8);
		else
			ullBits = Raw<uint64_t>();
		double d;
		std::memcpy(&d, &ullBits, 8);
		return d;
	}

private:
	const uint8_t* m_pData;
	size_t m_Size;
	size_t m_At = 0;
};

class CGameModeFuzzer
{
public:
	CGameModeFuzzer()
		: m_Fixture(MakeServerFolder({ASTREL_SOURCE_DIR "/examples/resources/freeroam", ASTREL_SOURCE_DIR "/examples/resources/freeroam_lua",
						ASTREL_SOURCE_DIR "/examples/resources/freeroam_squirrel"})
						.c_str(),
			  // Limits that run on the clock would make an input's outcome depend on its timing.
			  "<chatrate>100000</chatrate><chatburst>100000</chatburst><commandrate>100000</commandrate><commandburst>100000</commandburst>"
			  "<keyrate>100000</keyrate><keyburst>100000</keyburst><relayrate>100000</relayrate><relayburst>100000</relayburst>"
			  "<synclocalentities>true</synclocalentities>")
	{
		CWorld* pWorld = m_Fixture.m_pServer->GetWorld();
		m_StartDay = pWorld->GetDay();
		m_StartHour = pWorld->GetHour();
		m_StartMinute = pWorld->GetMinute();
		m_dStartSecond = pWorld->GetSecond();
		m_StartWeather = pWorld->GetWeather();
		m_bStartWeatherForced = pWorld->IsWeatherForced();
		m_dStartMinuteDuration = pWorld->GetMinuteDuration();
	}

	// False for an input of another language than the process fuzzes.
	bool Run(const uint8_t* pData, size_t size)
	{
		m_Fixture.m_Context.SetConsoleColours(false);
		CInput input(pData, size);
		size_t mode = input.Byte() % std::size(g_rgszModes);
		if (g_iOnlyMode >= 0 && mode != static_cast<size_t>(g_iOnlyMode))
			return false;
		Reset(mode);
		while (!input.AtEnd())
		{
			// Bits 0-1 pick the peer; the stranger only sends raw messages and joins.
			uint8_t selector = input.Byte();
			int iPeer = selector & 3, iPlayer = iPeer % PLAYERS;
			switch ((selector >> 2) % 7)
			{
			case 0: Message(iPeer, input); break;
			case 1: Shaped(iPlayer, input); break;
			case 2: Sync(iPlayer, input); break;
			case 3: Command(iPlayer, input); break;
			case 4: NetworkEvent(iPlayer, input); break;
			case 5: Frame(input); break;
			default:
				if (!m_Fixture.IsAdmitted(iPeer))
					Join(iPeer);
				break;
			}
		}
		m_Fixture.m_pServer->Frame(1.0 / 60.0);
		// Only the mode's engine holds values from the input; the others' collections cost for nothing.
		m_Fixture.m_pServer->GetScripting()->GetVM(g_rgszEngines[mode])->CollectGarbage();
		return true;
	}

private:
	// Every input starts alike: its mode running with only its map's elements, timers and the world
	// as at start, the three players joined and spawned, and everything streamed to them.
	void Reset(size_t mode)
	{
		for (int iPeer = 0; iPeer <= STRANGER; ++iPeer)
			m_Fixture.m_pServer->DisconnectPeer(&m_Fixture.m_Peers[iPeer], 6);
		if (!ClearMode(mode))
			StartMode(mode);
		ResetWorld();
		for (int iPeer = 0; iPeer < PLAYERS; ++iPeer)
		{
			Join(iPeer);
			// The mode's join handler spawns every player, once its saved place is read from its
			// database (a worker thread's answer): without that its language did not run.
			CNetMachine* pClient = m_Fixture.m_pServer->GetMachines().GetMachineFromPeer(&m_Fixture.m_Peers[iPeer]);
			for (int i = 0; i < 5000 && pClient && !pClient->GetPlayer(); ++i)
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
				m_Fixture.m_pServer->Frame(0.0);
			}
			if (!pClient || !pClient->GetPlayer())
			{
				fprintf(stderr, "%s did not spawn player %d\n", g_rgszModes[mode], iPeer);
				abort();
			}
		}
		m_Fixture.m_pServer->Frame(0.0);
	}

	void StartMode(size_t mode)
	{
		CServerResourceMgr* pResources = m_Fixture.m_pServer->GetResourceMgr();
		for (const char* szMode : g_rgszModes)
			if (CResource* pResource = pResources->FindResourceByName(szMode); pResource && pResource->IsRunning())
				pResource->Stop(false);
		CResource* pMode = pResources->FindResourceByName(g_rgszModes[mode]);
		if (!pMode || !pMode->Start())
		{
			fprintf(stderr, "the game mode %s does not start\n", g_rgszModes[mode]);
			abort();
		}
		// Its map, kept to make the map's elements again at each reset.
		m_Maps.clear();
		for (const CResource::tScriptEntry& entry : pMode->GetServerEntries())
			if (entry.m_uiKind == CResource::SCRIPT_MAP)
			{
				Strong<CMemoryStream> pStream = Adopt(new CMemoryStream(entry.m_Data.data(), entry.m_Data.size()));
				m_Maps.emplace_back(CElementChunk::Load(pStream));
			}
		if (m_Maps.empty() || !m_Maps.back())
		{
			fprintf(stderr, "the map of %s cannot be read again\n", g_rgszModes[mode]);
			abort();
		}
		m_pMode = pMode;
		m_RunningMode = mode;
		m_MapElements = m_Fixture.m_pServer->GetElementManager()->GetCount();
	}

	// The running mode back as it started, without restarting it: every element the last input
	// left (cars of /car, adopted ones, the map's as the input changed them) goes, and the map's are
	// made again. False when that cannot be done and the mode must start afresh.
	bool ClearMode(size_t mode)
	{
		if (mode != m_RunningMode || !m_pMode || !m_pMode->IsRunning())
			return false;
		CServerResourceMgr* pResources = m_Fixture.m_pServer->GetResourceMgr();
		for (const char* szMode : g_rgszModes)
			if (CResource* pResource = pResources->FindResourceByName(szMode); pResource && pResource != m_pMode && pResource->IsRunning())
				return false;
		CNetObjectMgr* pManager = m_Fixture.m_pServer->GetElementManager();
		std::vector<Strong<CNetObject>> elements;
		pManager->ForEachOfType(0, [&](CNetObject* pElement) { elements.emplace_back(pElement); });
		for (const Strong<CNetObject>& pElement : elements)
			if (pElement->GetId() != -1)
				pManager->DestroyObject(pElement, true, true);
		if (pManager->GetCount() != 0)
			return false;
		for (const std::unique_ptr<CElementChunk>& pMap : m_Maps)
			pResources->LoadMap(pMap.get(), m_pMode);
		if (pManager->GetCount() != m_MapElements)
			return false;
		// Every timer fires now and starts its interval again, as at start; nobody is there to hear.
		m_Fixture.m_pServer->GetTimerHandlers()->Update(1e18);
		return true;
	}

	// The clock, weather and minute length as the server started; a long step first so the periodic
	// re-send comes at the same time in every input.
	void ResetWorld()
	{
		CWorld* pWorld = m_Fixture.m_pServer->GetWorld();
		pWorld->Process(2 * CWorld::SYNC_PERIOD);
		pWorld->SetMinuteDuration(m_dStartMinuteDuration);
		pWorld->SetDay(m_StartDay);
		pWorld->SetHour(m_StartHour);
		pWorld->SetMinute(m_StartMinute);
		pWorld->SetSecond(m_dStartSecond);
		if (m_bStartWeatherForced)
			pWorld->ForceWeather(m_StartWeather);
		else
			pWorld->SetWeather(m_StartWeather);
	}

	void Join(int iPeer)
	{
		m_Fixture.Admit(iPeer);
		m_Fixture.Feed(iPeer, 3, nullptr, 0);
	}

	// Under 0x80 one of the elements that exist; 0xFF a raw id; else the peer's own player.
	int32_t Element(int iPeer, CInput& input)
	{
		uint8_t selector = input.Byte();
		if (selector == 0xFF)
			return input.Raw<int32_t>();
		CNetObjectMgr* pManager = m_Fixture.m_pServer->GetElementManager();
		if (selector >= 0x80)
		{
			CNetMachine* pClient = m_Fixture.m_pServer->GetMachines().GetMachineFromPeer(&m_Fixture.m_Peers[iPeer]);
			CNetObject* pPlayer = pClient ? pClient->GetPlayer() : nullptr;
			return pPlayer ? pPlayer->GetId() : -1;
		}
		size_t count = pManager->GetCount();
		if (count == 0)
			return -1;
		size_t wanted = selector % count, seen = 0;
		int32_t iId = -1;
		pManager->ForEachOfType(0, [&](CNetObject* pElement) {
			if (seen++ == wanted)
				iId = pElement->GetId();
		});
		return iId;
	}

	// The element's sync data (after its create data when asked), as it writes them itself, with
	// some words of the sync data replaced by floats from the input.
	std::vector<uint8_t> Record(CNetObject* pElement, bool bCreate, CInput& input)
	{
		Strong<CUnlimitedStream> pCreate = Adopt(new CUnlimitedStream()), pSync = Adopt(new CUnlimitedStream());
		if (pElement)
		{
			if (bCreate)
				pElement->WriteCreatePacket(pCreate);
			pElement->WriteSyncPacket(pSync);
		}
		std::vector<uint8_t> data(pSync->GetData(), pSync->GetData() + pSync->GetLength());
		for (int iEdits = input.Byte() % 8; iEdits > 0; --iEdits)
		{
			size_t at = 4 * static_cast<size_t>(input.Byte());
			float f = input.Float();
			if (at + 4 <= data.size())
				std::memcpy(&data[at], &f, 4);
		}
		data.insert(data.begin(), pCreate->GetData(), pCreate->GetData() + pCreate->GetLength());
		return data;
	}

	void Message(int iPeer, CInput& input)
	{
		uint32_t uiId = g_rgIds[input.Byte() % std::size(g_rgIds)];
		const uint8_t* pPayload;
		size_t length = input.Take(input.Raw<uint16_t>(), &pPayload);
		m_Fixture.Feed(iPeer, uiId, pPayload, length);
	}

	void Shaped(int iPeer, CInput& input)
	{
		const tShape& shape = g_rgShapes[input.Byte() % std::size(g_rgShapes)];
		Strong<Packet> pPacket = Adopt(new Packet(shape.m_uiId));
		CBinaryWriter writer(pPacket);
		for (const char* p = shape.m_szFields; *p; ++p)
		{
			if (*p == 'E')
				writer.WriteInt32(Element(iPeer, input));
			else if (*p == 'F')
				writer.WriteSingle(input.Float());
			else if (*p == 'C')
			{
				std::vector<uint8_t> data = Record(m_Fixture.m_pServer->GetElementManager()->GetObjectById(Element(iPeer, input)), true, input);
				writer.Write(data.data(), data.size());
			}
			else
				for (int i = 0; i < *p - '0'; ++i)
					writer.WriteUInt8(input.Byte());
		}
		const uint8_t* pTail;
		size_t tail = input.Take(input.Byte(), &pTail);
		writer.Write(pTail, tail);
		Send(iPeer, pPacket);
	}

	// Sync records as the elements themselves write them, some of their words replaced with floats
	// from the input, sent by the first record's syncer when that is one of the peers; records of
	// elements that another client syncs ride along.
	void Sync(int iPeer, CInput& input)
	{
		CNetObjectMgr* pManager = m_Fixture.m_pServer->GetElementManager();
		Strong<Packet> pPacket = Adopt(new Packet(4));
		CBinaryWriter writer(pPacket);
		int iRecords = 1 + input.Byte() % 3;
		writer.WriteUInt16(static_cast<uint16_t>(iRecords));
		for (int i = 0; i < iRecords; ++i)
		{
			int32_t iId = Element(iPeer, input);
			CNetObject* pElement = pManager->GetObjectById(iId);
			if (CNetMachine* pSyncer = pElement && i == 0 ? pElement->GetSyncer() : nullptr)
				for (int iPlayer = 0; iPlayer <= STRANGER; ++iPlayer)
					if (pSyncer->m_pPeer == &m_Fixture.m_Peers[iPlayer])
						iPeer = iPlayer;
			std::vector<uint8_t> data = Record(pElement, false, input);
			writer.WriteUInt16(static_cast<uint16_t>(8 + data.size()));
			writer.WriteInt32(pElement ? pElement->m_iType : 0);
			writer.WriteInt32(iId);
			writer.Write(data.data(), data.size());
		}
		Send(iPeer, pPacket);
	}

	void Command(int iPeer, CInput& input)
	{
		std::string strCommand = g_rgszCommands[input.Byte() % std::size(g_rgszCommands)];
		char szParameters[64] = "";
		std::string strParameters;
		switch (input.Byte() % 5)
		{
		case 0: break;
		case 1: snprintf(szParameters, sizeof(szParameters), "%d", input.Raw<int32_t>()); break;
		case 2: snprintf(szParameters, sizeof(szParameters), "%.17g", input.Double()); break;
		case 3:
		{
			const uint8_t* pText;
			size_t length = input.Take(input.Byte(), &pText);
			strParameters.assign(reinterpret_cast<const char*>(pText), length);
			break;
		}
		default: snprintf(szParameters, sizeof(szParameters), "%s", g_rgszParameters[input.Byte() % std::size(g_rgszParameters)]); break;
		}
		if (strParameters.empty())
			strParameters = szParameters;
		Strong<Packet> pPacket = Adopt(new Packet(7));
		CBinaryWriter writer(pPacket);
		writer.WriteUInt32(static_cast<uint32_t>(strCommand.size()));
		writer.Write(strCommand.data(), strCommand.size());
		writer.WriteUInt32(static_cast<uint32_t>(strParameters.size()));
		writer.Write(strParameters.data(), strParameters.size());
		Send(iPeer, pPacket);
	}

	// One value in the stream form of script values; arrays and maps nest a few levels.
	void Value(int iPeer, CInput& input, CBinaryWriter& writer, int iDepth)
	{
		uint8_t kind = input.Byte() % 16;
		static const uint8_t s_rgTags[] = {0, 1, 2, 4, 5, 6, 9, 16, 15, 21, 17, 18, 12, 8, 11};
		if (kind >= std::size(s_rgTags))
		{
			// Any tag at all, most of them unreadable.
			writer.WriteUInt8(input.Byte());
			return;
		}
		writer.WriteUInt8(s_rgTags[kind]);
		switch (s_rgTags[kind])
		{
		case 1: writer.WriteUInt8(input.Byte()); break;
		case 2:
		case 21:
		{
			const uint8_t* pText;
			size_t length = input.Take(input.Byte() % 64, &pText);
			writer.WriteString(reinterpret_cast<const char*>(pText), length);
			break;
		}
		case 4: writer.WriteInt32(input.Raw<int32_t>()); break;
		case 5: writer.WriteSingle(input.Float()); break;
		case 6: writer.WriteInt32(Element(iPeer, input)); break;
		case 8:
		case 9:
		case 11:
			for (int i = s_rgTags[kind] == 8 ? 2 : s_rgTags[kind] == 9 ? 3 : 16; i > 0; --i)
				writer.WriteSingle(input.Float());
			break;
		case 15: writer.WriteInt64(input.Raw<int64_t>()); break;
		case 16: writer.WriteDouble(input.Double()); break;
		case 17:
		{
			uint8_t count = iDepth < 3 ? input.Byte() % 5 : 0;
			writer.WriteUInt8(count);
			for (int i = 0; i < count; ++i)
				Value(iPeer, input, writer, iDepth + 1);
			break;
		}
		case 18:
		{
			uint8_t count = iDepth < 3 ? input.Byte() % 5 : 0;
			writer.Write7BitEncodedInt(static_cast<uint32_t>(count));
			for (int i = 0; i < count; ++i)
			{
				// The key goes between the tag and the value.
				Strong<CUnlimitedStream> pValue = Adopt(new CUnlimitedStream());
				CBinaryWriter valueWriter(pValue);
				Value(iPeer, input, valueWriter, iDepth + 1);
				const char szKey[2] = {static_cast<char>('a' + i), 0};
				writer.WriteUInt8(pValue->GetData()[0]);
				writer.WriteString(szKey, 1);
				writer.Write(pValue->GetData() + 1, static_cast<size_t>(pValue->GetLength()) - 1);
			}
			break;
		}
		default: break;
		}
	}

	void NetworkEvent(int iPeer, CInput& input)
	{
		Strong<Packet> pPacket = Adopt(new Packet(10));
		CBinaryWriter writer(pPacket);
		const char* szName = g_rgszEvents[input.Byte() % std::size(g_rgszEvents)];
		writer.WriteString(szName, strlen(szName));
		uint8_t count = input.Byte() % 9;
		writer.WriteUInt8(count);
		for (int i = 0; i < count; ++i)
			Value(iPeer, input, writer, 0);
		Send(iPeer, pPacket);
	}

	void Frame(CInput& input)
	{
		// The last one outlasts the mode's three-minute announcement timer.
		static const double s_rgdDeltas[] = {0.0, 0.001, 1.0 / 60.0, 0.0625, 1.0, 200.0};
		m_Fixture.m_pServer->Frame(s_rgdDeltas[input.Byte() % std::size(s_rgdDeltas)]);
	}

	void Send(int iPeer, Packet* pPacket)
	{
		pPacket->Rewind();
		m_Fixture.m_pServer->CNetCompatibilityShim::ProcessPacket(&m_Fixture.m_Peers[iPeer], pPacket);
	}

	tFixture m_Fixture;
	CResource* m_pMode = nullptr;
	size_t m_RunningMode = std::size(g_rgszModes);
	std::vector<std::unique_ptr<CElementChunk>> m_Maps;
	size_t m_MapElements = 0;
	int32_t m_StartDay = 0;
	uint8_t m_StartHour = 0;
	uint8_t m_StartMinute = 0;
	double m_dStartSecond = 0.0;
	uint8_t m_StartWeather = 0;
	bool m_bStartWeatherForced = false;
	double m_dStartMinuteDuration = 1.0;
};

}

extern "C" int LLVMFuzzerInitialize(int* pArgc, char*** pArgv)
{
	// libFuzzer leaves flags that start with "--" to the target.
	const char* szLanguage = getenv("FUZZ_GAMEMODE_LANG");
	for (int i = 1; i < *pArgc; ++i)
		if (strncmp((*pArgv)[i], "--lang=", 7) == 0)
			szLanguage = (*pArgv)[i] + 7;
	if (!szLanguage || !*szLanguage)
		return 0;
	for (size_t i = 0; i < std::size(g_rgszLanguages); ++i)
		if (strcmp(szLanguage, g_rgszLanguages[i]) == 0)
			g_iOnlyMode = static_cast<int>(i);
	if (g_iOnlyMode < 0)
	{
		fprintf(stderr, "unknown language %s: js, lua or squirrel\n", szLanguage);
		exit(1);
	}
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	static CGameModeFuzzer* pFuzzer = new CGameModeFuzzer();
	// Inputs of another language stay out of this process's corpus.
	return pFuzzer->Run(pData, size) ? 0 : -1;
}
