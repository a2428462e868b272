/*
 * Builds the client's outgoing game messages with MessageWriter and decodes server packets with a
 * MessageReader that starts after the eight-byte header. Each decoder reads fields in wire order
 * and fails on the first short read. Most also require the payload to be used up exactly, so one
 * trailing byte makes a packet count as malformed. The chat and element helpers scan the packets a
 * GameClient keeps without removing them. JoinServer and JoinAsPlayer drive connect, join, file
 * check and ready in that order, waiting for each answer before sending the next message.
 */
#include "TestClient/GameProtocol.h"

namespace TestClient {

MessageWriter JoinMessage(const tJoinRequest& request)
{
	MessageWriter message(ID_JOIN);
	message.U32(request.m_uiProtocol);
	for (uint32_t uiPart : request.m_rguiVersion)
		message.U32(uiPart);
	message.String(request.m_strPassword);
	// The length is written apart from the name bytes so it can disagree with them; with the
	// override at -1 the real size is used. Either value is cut to 16 bits, so a 70000-byte name
	// would claim 4464.
	message.U16(static_cast<uint16_t>(request.m_iNameLengthOverride >= 0 ? request.m_iNameLengthOverride : request.m_strName.size()));
	message.Raw(request.m_strName.data(), request.m_strName.size());
	message.U8(request.m_ucGame);
	return message;
}

MessageWriter FileCheckAnswer(const std::vector<std::array<uint32_t, 4>>& digests)
{
	MessageWriter message(ID_FILE_CHECK);
	// The count comes first, then each digest as its four words in order, so two digests make 4 +
	// 32 payload bytes.
	message.I32(static_cast<int32_t>(digests.size()));
	for (const auto& digest : digests)
		for (uint32_t uiWord : digest)
			message.U32(uiWord);
	return message;
}

MessageWriter ChatMessage(const std::string& strText)
{
	MessageWriter message(ID_CHAT);
	// A 32-bit byte count followed by the raw text is the layout DecodeChat reads back on the
	// receiving side.
	message.U32(static_cast<uint32_t>(strText.size()));
	message.Raw(strText.data(), strText.size());
	return message;
}

MessageWriter CommandMessage(const std::string& strCommand, const std::string& strParameters)
{
	MessageWriter message(ID_COMMAND);
	// U32 returns the writer, so Raw appends the bytes directly after their own count.
	message.U32(static_cast<uint32_t>(strCommand.size())).Raw(strCommand.data(), strCommand.size());
	message.U32(static_cast<uint32_t>(strParameters.size())).Raw(strParameters.data(), strParameters.size());
	return message;
}

MessageWriter QuitMessage(bool bWithReason, uint32_t uiReason)
{
	MessageWriter message(ID_QUIT);
	// Without a reason the payload is empty and the server gets only the header.
	if (bWithReason)
		message.U32(uiReason);
	return message;
}

MessageWriter KeyEventMessage(bool bDown, uint32_t uiScanCode, uint32_t uiKeyCode, uint16_t usModifiers, uint32_t uiRepeat)
{
	MessageWriter message(ID_KEY_EVENT);
	message.U8(bDown ? 1 : 0).U32(uiScanCode).U32(uiKeyCode).U16(usModifiers).U32(uiRepeat);
	return message;
}

MessageWriter NetworkEventMessage(const std::string& strName, const std::vector<uint8_t>& arguments)
{
	MessageWriter message(ID_NETWORK_EVENT);
	message.String(strName);
	// The arguments have no length prefix; DecodeNetworkEvent takes whatever follows the name as
	// the arguments.
	message.Raw(arguments.data(), arguments.size());
	return message;
}

// Fills one client record after its index, in the wire order flags, game, player, name, data
// count.
static bool ReadRecord(MessageReader& reader, tClientRecord* pOut)
{
	if (!reader.U8(&pOut->m_ucFlags) || !reader.U8(&pOut->m_ucGame) || !reader.I32(&pOut->m_iPlayer) ||
		!reader.String(&pOut->m_strName) || !reader.U16(&pOut->m_usDataCount))
		return false;
	// Data entries are skipped only when empty; tests that set data read them themselves.
	return pOut->m_usDataCount == 0;
}

bool DecodeJoinAccepted(const tReceived& packet, tJoinAccepted* pOut)
{
	MessageReader reader = packet.Payload();
	// All six fields must be present and nothing may follow; on a failure the fields already read
	// stay filled in.
	return reader.I32(&pOut->m_iIndex) && reader.U16(&pOut->m_usHTTPPort) && reader.String(&pOut->m_strHTTPURL) &&
		reader.U16(&pOut->m_usSyncInterval) && reader.U8(&pOut->m_ucZero) && reader.U8(&pOut->m_ucSyncMethod) && reader.Left() == 0;
}

bool DecodeClientList(const tReceived& packet, uint16_t* pMaxPlayers, std::vector<tClientRecord>* pOut)
{
	MessageReader reader = packet.Payload();
	uint16_t usCount;
	// A count and the server's player limit lead; each record then carries its 32-bit index before
	// the shared record layout. Records decoded before a failure stay appended to pOut.
	if (!reader.U16(&usCount) || !reader.U16(pMaxPlayers))
		return false;
	for (uint16_t i = 0; i < usCount; ++i)
	{
		tClientRecord record;
		if (!reader.U32(&record.m_uiIndex) || !ReadRecord(reader, &record))
			return false;
		pOut->push_back(record);
	}
	return reader.Left() == 0;
}

bool DecodeClientJoined(const tReceived& packet, tClientRecord* pOut)
{
	MessageReader reader = packet.Payload();
	uint16_t usOne;
	// A joined notice is laid out as a client list without the player limit, and its count must be
	// exactly 1.
	return reader.U16(&usOne) && usOne == 1 && reader.U32(&pOut->m_uiIndex) && ReadRecord(reader, pOut) && reader.Left() == 0;
}

bool DecodeChat(const tReceived& packet, std::string* pText, uint32_t* pColour)
{
	MessageReader reader = packet.Payload();
	uint32_t uiLength;
	// The declared length must equal the bytes left after the colour: a length of 5 with 5 text
	// bytes passes, while one byte more or less fails.
	if (!reader.U32(&uiLength) || !reader.U32(pColour) || uiLength != reader.Left())
		return false;
	pText->resize(uiLength);
	return reader.Raw(&(*pText)[0], uiLength);
}

std::vector<tChatLine> ChatLines(const GameClient& client)
{
	std::vector<tChatLine> lines;
	// Every kept packet with id 6 is decoded and malformed ones are skipped; nothing is removed,
	// so repeated calls return the same lines plus any new ones.
	for (const tReceived& packet : client.GetReceived())
	{
		tChatLine line;
		if (packet.m_uiId == ID_CHAT && DecodeChat(packet, &line.m_strText, &line.m_uiColour))
			lines.push_back(std::move(line));
	}
	return lines;
}

size_t CountChat(const GameClient& client, const std::string& strPrefix)
{
	size_t count = 0;
	for (const tChatLine& line : ChatLines(client))
		count += line.m_strText.compare(0, strPrefix.size(), strPrefix) == 0 ? 1 : 0;
	return count;
}

bool HearChat(GameClient& client, const std::function<bool(const tChatLine&)>& accept, std::chrono::milliseconds timeout, tChatLine* pHeard,
	const std::function<void()>& idle)
{
	auto deadline = std::chrono::steady_clock::now() + timeout;
	do
	{
		// The deadline is checked only at the loop's end, so even a zero timeout pumps once.
		// Because ChatLines reads the whole kept list, a line that arrived before this call also
		// matches.
		client.Pump(std::chrono::milliseconds(10));
		if (idle)
			idle();
		for (const tChatLine& line : ChatLines(client))
		{
			if (accept(line))
			{
				if (pHeard)
					*pHeard = line;
				return true;
			}
		}
	} while (std::chrono::steady_clock::now() < deadline);
	return false;
}

bool HearChat(GameClient& client, const std::string& strText, std::chrono::milliseconds timeout, std::string* pHeard,
	const std::function<void()>& idle)
{
	tChatLine heard;
	// Substring match; an empty strText accepts the first line kept.
	if (!HearChat(client, [&](const tChatLine& line) { return line.m_strText.find(strText) != std::string::npos; }, timeout, &heard, idle))
		return false;
	if (pHeard)
		*pHeard = heard.m_strText;
	return true;
}

bool DecodeCameraFade(const tReceived& packet, uint8_t* pFlags, float* pDuration, int32_t* pColour)
{
	MessageReader reader = packet.Payload();
	*pColour = 0;
	// pColour was zeroed first, so with flag bit 1 clear (for example flags 1) it stays 0 and the
	// payload must end after the duration; flags 3 also reads the colour.
	if (!reader.U8(pFlags) || !reader.F32(pDuration))
		return false;
	if ((*pFlags & 2) && !reader.I32(pColour))
		return false;
	return reader.Left() == 0;
}

bool DecodeString(const tReceived& packet, std::string* pOut)
{
	MessageReader reader = packet.Payload();
	return reader.String(pOut) && reader.Left() == 0;
}

bool DecodeNetworkEvent(const tReceived& packet, std::string* pName, std::vector<uint8_t>* pArguments)
{
	MessageReader reader = packet.Payload();
	if (!reader.String(pName))
		return false;
	// Everything left after the name is the argument stream; Raw is skipped when nothing is left.
	pArguments->resize(reader.Left());
	return pArguments->empty() || reader.Raw(pArguments->data(), pArguments->size());
}

bool DecodeResourceList(const tReceived& packet, std::vector<tResourceInfo>* pOut)
{
	MessageReader reader = packet.Payload();
	uint32_t uiCount;
	if (!reader.U32(&uiCount))
		return false;
	// Unlike the other list decoders, this one clears pOut before appending.
	pOut->clear();
	for (uint32_t i = 0; i < uiCount; ++i)
	{
		tResourceInfo info;
		uint32_t uiEntries, uiFiles;
		if (!reader.String(&info.m_strName) || !reader.U32(&uiEntries))
			return false;
		for (uint32_t j = 0; j < uiEntries; ++j)
		{
			tResourceInfo::tEntry entry;
			uint32_t uiSize;
			// The size is checked against the bytes left before the string is resized, so a size
			// larger than the packet fails without growing the string to it.
			if (!reader.U8(&entry.m_ucKind) || !reader.String(&entry.m_strPath) || !reader.U32(&uiSize) || uiSize > reader.Left())
				return false;
			entry.m_strData.resize(uiSize);
			if (uiSize && !reader.Raw(&entry.m_strData[0], uiSize))
				return false;
			info.m_Entries.push_back(entry);
		}
		if (!reader.U32(&uiFiles))
			return false;
		for (uint32_t j = 0; j < uiFiles; ++j)
		{
			tResourceInfo::tFile file;
			if (!reader.String(&file.m_strName) || !reader.String(&file.m_strHash) || !reader.U32(&file.m_uiSize) || !reader.U32(&file.m_uiChecksum))
				return false;
			info.m_Files.push_back(file);
		}
		pOut->push_back(info);
	}
	return reader.Left() == 0;
}

bool DecodeResourceStopped(const tReceived& packet, uint32_t* pKey)
{
	MessageReader reader = packet.Payload();
	return reader.U32(pKey) && reader.Left() == 0;
}

uint32_t ResourceKey(const std::string& strName)
{
	// Reflected CRC-32, computed one bit at a time: start at all ones, XOR each byte in, shift
	// right eight times, invert at the end. Only ASCII A to Z are lowered, so "Map" and "map" give
	// the same key.
	uint32_t uiCrc = 0xFFFFFFFFu;
	for (char c : strName)
	{
		uint8_t byte = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
		uiCrc ^= byte;
		for (int bit = 0; bit < 8; ++bit)
			uiCrc = (uiCrc >> 1) ^ (0xEDB88320u & (0u - (uiCrc & 1u)));
	}
	return ~uiCrc;
}

bool DecodeCreateRecords(const tReceived& packet, std::vector<tCreateRecord>* pOut)
{
	MessageReader reader = packet.Payload();
	uint16_t usCount = 0;
	// Raw copies bytes straight into the integers, so they are taken in the machine's byte order.
	if (!reader.Raw(&usCount, 2))
		return false;
	for (uint16_t i = 0; i < usCount; ++i)
	{
		uint16_t usLength = 0;
		tCreateRecord record;
		// The record length covers type and id, so it must be at least 8; a length of 20 leaves 12
		// data bytes.
		if (!reader.Raw(&usLength, 2) || usLength < 8 || !reader.Raw(&record.m_iType, 4) || !reader.Raw(&record.m_iId, 4))
			return false;
		record.m_Data.resize(usLength - 8u);
		if (!record.m_Data.empty() && !reader.Raw(record.m_Data.data(), record.m_Data.size()))
			return false;
		pOut->push_back(std::move(record));
	}
	return reader.Left() == 0;
}

MessageWriter SyncMessage(const std::vector<tSyncRecord>& records)
{
	MessageWriter message(4);
	message.U16(static_cast<uint16_t>(records.size()));
	for (const tSyncRecord& record : records)
	{
		// The length written is 8 plus the data size, the same rule DecodeCreateRecords checks.
		message.U16(static_cast<uint16_t>(8 + record.m_Data.size())).I32(record.m_iType).I32(record.m_iId);
		message.Raw(record.m_Data.data(), record.m_Data.size());
	}
	return message;
}

std::vector<uint8_t> VehicleSyncData(float x, float y, float z)
{
	MessageWriter data;
	const float rgfMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
	for (float f : rgfMatrix)
		data.F32(f);
	for (int i = 0; i < 6; ++i)
		data.F32(0);
	const uint8_t rgucValues[12] = {};
	const uint8_t rgucValue4[4] = {};
	data.I32(0).F32(1000.0f).Raw(rgucValues, sizeof(rgucValues)).U8(0).Raw(rgucValue4, sizeof(rgucValue4)).U8(0).U8(0);
	return data.Bytes();
}

std::vector<uint8_t> PlayerSyncData(float x, float y, float z, float fHeading, int32_t iVehicle, uint8_t ucSeat, uint8_t ucState)
{
	MessageWriter data;
	data.I32(-1).F32(x).F32(y).F32(z).F32(0).F32(0).F32(0).F32(0).F32(0).F32(0);
	data.F32(fHeading).F32(fHeading).F32(100.0f).U8(ucState).I32(iVehicle).U8(ucSeat).U16(0);
	data.U16(0).U16(0).U8(0).F32(0).U8(0).U8(0);
	const uint8_t rgucBlock[48] = {};
	data.U16(0).Raw(rgucBlock, sizeof(rgucBlock)).U32(0).U8(1).U16(4);
	return data.Bytes();
}

bool DecodeSyncerChanged(const tReceived& packet, int32_t* pId, int32_t* pIndex)
{
	MessageReader reader = packet.Payload();
	uint16_t usCount = 0;
	// This decoder checks the packet id itself, so it can be tried on any packet.
	return packet.m_uiId == 13 && reader.U16(&usCount) && usCount == 1 && reader.Raw(pId, 4) && reader.Raw(pIndex, 4) && reader.Left() == 0;
}

std::vector<tCreateRecord> CreatedElements(GameClient& client)
{
	std::vector<tCreateRecord> records;
	for (const tReceived& packet : client.GetReceived())
		if (packet.m_uiId == 11)
			DecodeCreateRecords(packet, &records);
	return records;
}

MessageWriter AdoptMessage(bool bVehicle, int32_t iReference, uint64_t ullToken, int32_t iModel, uint8_t ucEntityByte)
{
	// The header id chooses vehicle (111) or ped (116); the fields up to the entity byte are
	// shared.
	MessageWriter message(bVehicle ? 111 : 116);
	message.I32(iReference).U64(ullToken);
	message.I32(-1).I32(-1).I32(0).U8(0).U16(0);
	message.I32(iModel).U8(0).U8(ucEntityByte);
	// A vehicle's flags, lock and four palette colours; a ped's kind.
	if (bVehicle)
		message.I32(0).U8(1).U8(0).U8(0).U8(0).U8(0);
	else
		message.I32(0);
	return message;
}

bool DecodeAdoptionResult(const tReceived& packet, tAdoptionResult* pOut)
{
	MessageReader reader = packet.Payload();
	// Exactly 20 bytes, each field copied in machine byte order.
	return reader.Raw(&pOut->m_iType, 4) && reader.Raw(&pOut->m_iReference, 4) && reader.Raw(&pOut->m_ullToken, 8) &&
		reader.Raw(&pOut->m_iId, 4) && reader.Left() == 0;
}

bool DecodeCVars(const tReceived& packet, std::vector<std::pair<std::string, std::string>>* pOut)
{
	MessageReader reader = packet.Payload();
	uint16_t usCount;
	if (!reader.U16(&usCount))
		return false;
	for (uint16_t i = 0; i < usCount; ++i)
	{
		uint32_t uiSize;
		size_t before = reader.Left();
		std::string strName, strValue;
		// Each entry is prefixed by a variable-length size that must equal the bytes its name and
		// value strings took up; any mismatch fails the whole packet.
		if (!reader.VarInt(&uiSize))
			return false;
		size_t start = reader.Left();
		if (!reader.String(&strName) || !reader.String(&strValue) || start - reader.Left() != uiSize)
			return false;
		(void)before;
		pOut->emplace_back(strName, strValue);
	}
	return reader.Left() == 0;
}

bool DecodeFileCheckRequest(const tReceived& packet, std::vector<std::string>* pPaths)
{
	MessageReader reader = packet.Payload();
	uint32_t uiCount;
	if (!reader.U32(&uiCount))
		return false;
	for (uint32_t i = 0; i < uiCount; ++i)
	{
		std::string strPath;
		if (!reader.String(&strPath))
			return false;
		pPaths->push_back(strPath);
	}
	return reader.Left() == 0;
}

// Waits for a packet with the id, giving up early once the server has ended the connection.
static bool WaitForAnswer(GameClient& client, uint32_t uiId, tReceived* pOut, std::chrono::milliseconds timeout)
{
	auto deadline = std::chrono::steady_clock::now() + timeout;
	do
	{
		// Waiting in 10 ms slices lets a disconnect end the wait early instead of after the whole
		// timeout.
		if (client.WaitForPacket(uiId, pOut, std::chrono::milliseconds(10)))
			return true;
	} while (!client.WasDisconnected() && std::chrono::steady_clock::now() < deadline);
	return false;
}

bool JoinServer(GameClient& client, uint16_t usPort, const tJoinRequest& request, const std::vector<std::array<uint32_t, 4>>& digests,
	std::chrono::milliseconds timeout)
{
	// A client that is already connected skips Connect and goes straight to the join message.
	if (!client.IsConnected() && !client.Connect(usPort))
		return false;
	if (!client.Send(JoinMessage(request)))
		return false;
	tReceived list;
	// Only the request's arrival matters here; its paths are not read.
	if (!WaitForAnswer(client, ID_FILE_CHECK, nullptr, timeout))
		return false;
	if (!client.Send(FileCheckAnswer(digests)))
		return false;
	// WaitForPacket takes the list out of the received list, so it is pushed back at the front for
	// tests to decode; the comma expression then yields true.
	return WaitForAnswer(client, ID_CLIENT_LIST, &list, timeout) &&
		(client.GetReceived().push_front(list), true);
}

int32_t JoinAsPlayer(GameClient& client, uint16_t usPort, const char* szName)
{
	tJoinRequest request;
	request.m_strName = szName;
	if (!JoinServer(client, usPort, request))
		return -1;
	client.Send(MessageWriter(ID_READY));
	int32_t iPlayer = -1;
	// Each try waits up to five seconds for a player element packet and reads its first int as the
	// id; a packet too short for that leaves -1, and the loop waits for another.
	for (tReceived message; iPlayer == -1 && client.WaitForPacket(ID_PLAYER_ELEMENT, &message, std::chrono::seconds(5));)
		message.Payload().I32(&iPlayer);
	return iPlayer;
}

}
