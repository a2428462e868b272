// Client admission, the core client messages and the leave sequence.
#include "Multiplayer/NetObjectMgr.h"
#include "Multiplayer/NetworkHandlers.h"
#include "Scripting/CommandHandlers.h"
#include "Scripting/KeyBinds.h"
#include "Server/BaseServer.h"
#include "Server/MasterlistAnnouncer.h"
#include "Server/ServerResourceMgr.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Engine/OS.h"
#include "Engine/SecurePassword.h"
#include "Engine/UTF8.h"

using namespace Astrel3D;

namespace {

// 31 bytes: the longest nickname.
constexpr uint16_t MAX_NAME_LENGTH = 31;
// 127 bytes: the longest address text a join keeps for its ban check and its log lines.
constexpr size_t MAX_ADDRESS_LENGTH = 127;
// 256 bytes: the longest password a join request may carry.
constexpr size_t MAX_PASSWORD_LENGTH = 256;
// 4 KiB: the longest chat, command name or parameter text a client may send.
constexpr uint32_t MAX_CHAT_LENGTH = 4096;
// 256 bytes: every other core message is a few ids and values.
constexpr size_t MAX_SMALL_MESSAGE = 256;
// A client's sync batch holds its own player and what it syncs near it: a few hundred records.
constexpr size_t MAX_SYNC_BATCH = 64 * 1024;
// A client's bad messages are logged at most this often (milliseconds): it chooses how many it sends.
constexpr uint64_t CLIENT_WARNING_INTERVAL = 1000;
// Chat typed by players carries this colour value.
constexpr uint32_t CHAT_TYPE_CHAT = 1;

// A nickname must be valid UTF-8 without control characters: it reaches logs and every screen.
bool IsValidName(const std::string& strName)
{
	// Walks the name one UTF-8 sequence at a time. A byte below 0x20 or equal to 0x7F fails before
	// the sequence check, and bytes from 0x80 up are left to ValidUTF8SequenceLength, which gives
	// 0 for a broken sequence. An empty name passes here; FinishJoin rejects it separately.
	const unsigned char* p = reinterpret_cast<const unsigned char*>(strName.data());
	size_t n = strName.size();
	for (size_t i = 0; i < n;)
	{
		if (p[i] < 0x20 || p[i] == 0x7F)
			return false;
		size_t length = ValidUTF8SequenceLength(p + i, n - i);
		if (!length)
			return false;
		// Because the index advances by whole sequences, continuation bytes are never tested
		// against the control range themselves.
		i += length;
	}
	return true;
}

// Reads a u32 length within [minimum, maximum] and exactly that many bytes; false drops the message.
bool ReadLengthPrefixed(CBinaryReader& reader, uint32_t uiMinimum, uint32_t uiMaximum, std::string& strOut)
{
	// The length is checked against the bytes left before anything is allocated, so a claimed
	// length cannot reserve more than the message carries. With a 4096-byte limit and 100 bytes
	// left, a length of 200 is refused even though it is within the limit.
	uint32_t uiLength = 0;
	if (!reader.ReadUInt32(&uiLength) || reader.HasFailed() || uiLength < uiMinimum || uiLength > uiMaximum ||
		uiLength > reader.GetRemaining())
		return false;
	strOut.assign(uiLength, '\0');
	// A zero length is accepted without reading when the minimum allows it, as for HandleCommand's
	// parameters. The text may contain NUL bytes.
	return uiLength == 0 || reader.Read(&strOut[0], uiLength) == uiLength;
}

}

// Every machine, whether the console or a network client, is created here bound to m_Machines.
CNetMachine* CBaseServer::NewMachine()
{
	return new CNetMachine(&m_Machines);
}

// Puts the console in CONSOLE_SLOT as an administrator named Console with the server's own game,
// and makes it the local machine. It is not counted in m_iPlayerCount, and the disconnect and ping
// paths check m_bConsole for it.
void CBaseServer::CreateConsoleClient()
{
	Strong<CNetMachine> pConsole;
	pConsole.New(NewMachine());
	pConsole->m_strGameName = m_Settings.m_strGame;
	pConsole->m_GameId = m_Settings.m_iGameId;
	pConsole->m_iIndex = CONSOLE_SLOT;
	pConsole->m_bAdministrator = true;
	pConsole->m_bConsole = true;
	pConsole->m_strName = "Console";
	pConsole->SetReflectedClass(m_pClientClass);
	m_Machines.SetSlot(CONSOLE_SLOT, pConsole);
	m_Machines.m_iLocalMachine = CONSOLE_SLOT;
	// RunAsConsole runs its commands as this client.
	m_pConsoleClient = pConsole;
}

// Compares case-insensitively across every occupied slot, the console included, so "bob" is taken
// while "BOB" is connected and "console" is always taken.
bool CBaseServer::IsNameInUse(const std::string& strName) const
{
	for (int i = 0; i < MAX_MACHINES; ++i)
	{
		CNetMachine* pMachine = m_Machines.MachineAt(i);
		if (pMachine && strcasecmp(pMachine->m_strName.c_str(), strName.c_str()) == 0)
			return true;
	}
	return false;
}

// A null client means every admitted machine.
void CBaseServer::SendToClientOrAll(CNetMachine* pClient, Stream* pPacket)
{
	if (pClient)
		pClient->SendPacket(pPacket);
	else
		m_Machines.Broadcast(pPacket, CNetMachines::AUDIENCE_ADMITTED);
}

// The wire form is a u32 length, a u32 colour, then the text bytes with no terminator.
static Strong<Packet> MakeChat(const char* pText, size_t length, uint32_t uiColour)
{
	Strong<Packet> pPacket = Adopt(new Packet(PACKET_CHAT));
	CBinaryWriter writer(pPacket);
	writer.WriteUInt32(static_cast<uint32_t>(length));
	writer.WriteUInt32(uiColour);
	writer.Write(pText, length);
	return pPacket;
}

void CBaseServer::SendChat(CNetMachine* pClient, const char* pText, size_t length, uint32_t uiColour)
{
	SendToClientOrAll(pClient, MakeChat(pText, length, uiColour));
}

// Broadcasts to the admitted machines, leaving out pClient.
void CBaseServer::SendChatExcept(CNetMachine* pClient, const char* pText, size_t length, uint32_t uiColour)
{
	m_Machines.Broadcast(MakeChat(pText, length, uiColour), CNetMachines::AUDIENCE_ADMITTED, pClient);
}

void CBaseServer::SendGameMode(CNetMachine* pClient)
{
	// A change told to everyone shows in the query snapshot too.
	if (!pClient)
		m_bQueryDirty = true;
	Strong<Packet> pPacket = Adopt(new Packet(PACKET_GAME_MODE));
	CBinaryWriter(pPacket).WriteString(m_Settings.m_strGameMode.c_str());
	SendToClientOrAll(pClient, pPacket);
}

void CBaseServer::SendServerName(CNetMachine* pClient)
{
	// A change told to everyone shows in the query snapshot too.
	if (!pClient)
		m_bQueryDirty = true;
	Strong<Packet> pPacket = Adopt(new Packet(PACKET_SERVER_NAME));
	CBinaryWriter(pPacket).WriteString(m_Settings.m_strServerName.c_str());
	SendToClientOrAll(pClient, pPacket);
}

// Chat without a client is ignored, and the text is cut at its first NUL. When OnPlayerChat
// vetoes, nothing is logged or broadcast. An accepted line goes to everyone as "Name: text" in the
// chat colour.
void CBaseServer::UserChat(CNetMachine* pClient, const char* pText, size_t length)
{
	if (!pClient)
		return;
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(2));
	pArguments->AddObject(pClient);
	pArguments->AddString(pText, strnlen(pText, length));
	if (!TriggerEvent("OnPlayerChat", pArguments))
		return;
	std::string strLine = pClient->m_strName + ": " + std::string(pText, strnlen(pText, length));
	m_pContext->Log("%s", CleanLogText(strLine.c_str()).c_str());
	SendChat(nullptr, strLine.data(), strLine.size(), CHAT_TYPE_CHAT);
}

// szFormat must hold exactly one %s, which receives the subject after CleanLogText; snprintf cuts
// the line at 511 characters.
void CBaseServer::RefuseJoin(NetPeer pPeer, uint32_t uiReason, const char* szFormat, const std::string& strSubject)
{
	std::string strClean = CleanLogText(strSubject.c_str());
	char szMessage[512];
	snprintf(szMessage, sizeof(szMessage), szFormat, strClean.c_str());
	m_pContext->LogWarn("%s", szMessage);
	DisconnectPeer(pPeer, uiReason);
}

// First stage of a join: the address, ban, protocol, minimum version and password field are
// checked in that order. With no server password, FinishJoin handles the rest at once. With one,
// the rest of the stream is copied, the check is queued, and FinishJoin later runs from
// PasswordChecked.
void CBaseServer::HandleJoin(NetPeer pPeer, CNetMachine*, Stream* pStream)
{
	std::string strAddress = GetPeerAddressText(pPeer);
	if (strAddress.empty())
	{
		DisconnectPeer(pPeer, DISCONNECT_NO_ADDRESS);
		return;
	}
	// Over-long address text is truncated, so the ban check and the logs use its first 127 bytes.
	if (strAddress.size() > MAX_ADDRESS_LENGTH)
		strAddress.resize(MAX_ADDRESS_LENGTH);
	if (m_BanList.IsBanned(strAddress))
		return RefuseJoin(pPeer, DISCONNECT_BANNED, "CONNECT: %s revoked connection [BANNED]", strAddress);

	CBinaryReader reader(pStream);
	uint32_t uiProtocol = 0;
	reader.ReadUInt32(&uiProtocol);
	if (uiProtocol != m_uiProtocolNumber)
	{
		// The protocol is logged as a signed number, so a value of 0xFFFFFFFF shows as -1.
		std::string strSubject = CleanLogText(strAddress.c_str()) + " (" + std::to_string(static_cast<int32_t>(uiProtocol)) + ")";
		return RefuseJoin(pPeer, DISCONNECT_UNSUPPORTED_CLIENT, "CONNECT: %s revoked connection [UNSUPPORTED CLIENT]", strSubject);
	}

	uint32_t rguiVersion[4] = {0, 0, 0, 0};
	reader.ReadUInt32(rguiVersion, 4);
	for (int i = 0; i < 4; ++i)
	{
		uint32_t uiMinimum = static_cast<uint32_t>(m_Settings.m_rgiMinClientVersion[i]);
		if (rguiVersion[i] > uiMinimum)
			break;
		if (rguiVersion[i] < uiMinimum)
			return RefuseJoin(pPeer, DISCONNECT_UNSUPPORTED_CLIENT, "CONNECT: %s revoked connection [UNSUPPORTED CLIENT]", strAddress);
	}

	std::string strPassword;
	// When ReadString fails under the 256-byte limit, the join is refused as a wrong password.
	if (!reader.ReadString(strPassword, MAX_PASSWORD_LENGTH))
		return RefuseJoin(pPeer, DISCONNECT_WRONG_PASSWORD, "CONNECT: %s revoked connection [WRONG PASSWORD]", strAddress);
	if (!m_Settings.m_Password.IsSet())
		return FinishJoin(pPeer, strAddress, pStream);

	// The check runs on the password thread: an address that keeps guessing waits, all of them
	// together get a few checks a second, and the frame never waits for one. The rest of the
	// request is read when the answer is back.
	uint64_t ullNow = OS::GetTicks64();
	// Attempted is recorded before MayTry, so the attempt counts even when MayTry then refuses it.
	m_JoinBackoff.Attempted(strAddress, ullNow);
	if (!m_JoinBackoff.MayTry(strAddress, ullNow))
		return RefuseJoin(pPeer, DISCONNECT_WRONG_PASSWORD, "CONNECT: %s revoked connection [WRONG PASSWORD, WAITING]", strAddress);
	tPendingJoin pending;
	pending.m_strAddress = strAddress;
	// The unread rest of the request is copied into the pending join; PasswordChecked reads it
	// later through a CMemoryStream.
	pending.m_Rest.resize(static_cast<size_t>(reader.GetRemaining()));
	if (!pending.m_Rest.empty())
		pending.m_Rest.resize(pStream->Read(pending.m_Rest.data(), pending.m_Rest.size()));
	// The callback captures only the peer, and PasswordChecked looks the peer up in
	// m_PendingJoins, so an answer for a peer whose entry was removed is ignored.
	pending.m_Ticket = m_PasswordChecker.Check(m_Settings.m_Password, strPassword, m_JoinBackoff.GetPriority(strAddress),
		[this, pPeer](CPasswordChecker::eResult result) { PasswordChecked(pPeer, result); });
	// A null ticket means the checker accepted no more work, and the peer is refused as if the
	// server were full.
	if (!pending.m_Ticket)
		return RefuseJoin(pPeer, DISCONNECT_SERVER_FULL, "CONNECT: %s revoked connection [TOO MANY PASSWORD CHECKS]", strAddress);
	// The entry is keyed by peer, and Admits refuses a second join from that peer while it exists.
	m_PendingJoins[pPeer] = std::move(pending);
}

// Finishes a password-protected join once the checker answers. A busy answer is refused like a
// full server, a mismatch feeds the backoff, and a match clears it.
void CBaseServer::PasswordChecked(NetPeer pPeer, CPasswordChecker::eResult result)
{
	auto it = m_PendingJoins.find(pPeer);
	if (it == m_PendingJoins.end())
		return;
	// The entry is moved out and erased first, so neither a refusal nor FinishJoin below can find
	// it again, and a later disconnect has nothing to cancel.
	tPendingJoin pending = std::move(it->second);
	m_PendingJoins.erase(it);
	const std::string& strAddress = pending.m_strAddress;
	if (result == CPasswordChecker::RESULT_BUSY)
		return RefuseJoin(pPeer, DISCONNECT_SERVER_FULL, "CONNECT: %s revoked connection [TOO MANY PASSWORD CHECKS]", strAddress);
	if (result != CPasswordChecker::RESULT_MATCH)
	{
		// Failed returns true when this failure starts the address's lockout, and that start is
		// logged once.
		if (m_JoinBackoff.Failed(strAddress, OS::GetTicks64()))
			m_pContext->LogWarn("Joins from %s are refused for ten minutes after ten wrong passwords", CleanLogText(strAddress.c_str()).c_str());
		return RefuseJoin(pPeer, DISCONNECT_WRONG_PASSWORD, "CONNECT: %s revoked connection [WRONG PASSWORD]", strAddress);
	}
	m_JoinBackoff.Succeeded(strAddress);
	// Banned while it waited: the ban holds.
	if (m_BanList.IsBanned(strAddress))
		return RefuseJoin(pPeer, DISCONNECT_BANNED, "CONNECT: %s revoked connection [BANNED]", strAddress);
	// FinishJoin reads the saved rest exactly as it would have read the original stream after the
	// password.
	Strong<CMemoryStream> pRest = Adopt(new CMemoryStream(pending.m_Rest.data(), pending.m_Rest.size()));
	FinishJoin(pPeer, strAddress, pRest);
}

// Second stage of a join: reads a u16-length name and a game byte, then checks the name, accepted
// games, duplicates and capacity. Once a slot is assigned, the client is counted, announced,
// logged, passed to the OnPlayerJoin hooks and sent the join messages, in that order.
void CBaseServer::FinishJoin(NetPeer pPeer, const std::string& strAddress, Stream* pStream)
{
	CBinaryReader reader(pStream);
	uint16_t usNameLength = 0;
	reader.ReadUInt16(&usNameLength);
	// A name length of 0 or over 31 is refused before any name bytes are read.
	if (reader.HasFailed() || usNameLength == 0 || usNameLength > MAX_NAME_LENGTH)
		return RefuseJoin(pPeer, DISCONNECT_INVALID_NICKNAME, "CONNECT: %s revoked connection [INVALID NICKNAME]", strAddress);
	char szName[MAX_NAME_LENGTH + 1] = {};
	if (reader.Read(szName, usNameLength) != usNameLength)
		return RefuseJoin(pPeer, DISCONNECT_INVALID_NICKNAME, "CONNECT: %s revoked connection [INVALID NICKNAME]", strAddress);
	// The name stops at its first NUL: the bytes a, b, NUL, c give "ab", and a name starting with
	// NUL becomes empty and is refused.
	std::string strName(szName, strnlen(szName, usNameLength));
	if (strName.empty() || !IsValidName(strName))
		return RefuseJoin(pPeer, DISCONNECT_INVALID_NICKNAME, "CONNECT: %s revoked connection [INVALID NICKNAME]", strAddress);

	uint8_t ucGame = 0;
	reader.ReadUInt8(&ucGame);
	bool bAccepted = false;
	// A failed read of the game byte accepts no game, and an empty m_AcceptedGames refuses every
	// join.
	for (int32_t iGame : m_AcceptedGames)
		bAccepted = bAccepted || (!reader.HasFailed() && iGame == static_cast<int32_t>(ucGame));
	if (!bAccepted)
		return RefuseJoin(pPeer, DISCONNECT_WRONG_GAME, "CONNECT: %s revoked connection [WRONG GAME]", strName);

	if (!m_Settings.m_bDuplicateNames && IsNameInUse(strName))
		return RefuseJoin(pPeer, DISCONNECT_NICKNAME_IN_USE, "CONNECT: %s revoked connection [NICKNAME IN USE]", strName);

	// The player count is checked as well as a free slot, because the console holds a slot without
	// being counted.
	int iSlot = m_Machines.FindFreeSlot();
	if (m_iPlayerCount >= m_Settings.m_iMaxPlayers || iSlot < 0)
		return RefuseJoin(pPeer, DISCONNECT_SERVER_FULL, "CONNECT: %s revoked connection [SERVER FULL]", strName);

	Strong<CNetMachine> pClient;
	pClient.New(NewMachine());
	pClient->m_pPeer = pPeer;
	pClient->m_GameId = ucGame;
	// The game name is known only for the server's own game id; clients of another accepted game
	// get an empty name.
	pClient->m_strGameName = m_Settings.m_iGameId == ucGame ? m_Settings.m_strGame : std::string();
	pClient->m_iIndex = iSlot;
	GetPeerIP(pPeer, &pClient->m_Address);
	pClient->m_strName = strName;
	// Stream readiness stays off until HandleReady or a stream-ready message turns it on.
	pClient->m_bStreamReady = false;
	pClient->SetReflectedClass(m_pClientClass);
	// The slot is filled before the events and messages below, so scripts and the client list
	// already see the newcomer.
	m_Machines.SetSlot(iSlot, pClient);
	++m_iPlayerCount;
	m_PeerWatch.Admitted(pPeer, OS::GetTicks64());
	m_bQueryDirty = true;

	m_pAnnouncer->PlayerAdd(pClient);
	Strong<CArgumentArray> pJoinArguments = Adopt(new CArgumentArray(1));
	pJoinArguments->AddObject(pClient);
	m_pContext->LogLifecycle(LOGTYPE_INFO, "JOIN: %s (%s) joined", CleanLogText(strName.c_str()).c_str(), CleanLogText(strAddress.c_str()).c_str());
	TriggerEvent("OnPlayerJoin", pJoinArguments);
	OnPlayerJoin(pClient);
	SendJoinMessages(pClient);
}

// Sends the newcomer, in order, the cvars, its join acceptance, the game mode and the server name.
// It then tells the others about the newcomer, and last sends the newcomer the full client list.
void CBaseServer::SendJoinMessages(CNetMachine* pClient)
{
	{
		Strong<Packet> pPacket = Adopt(new Packet(PACKET_CVARS));
		CBinaryWriter writer(pPacket);
		const auto& entries = m_CVars.GetEntries();
		// Each cvar is preceded by the combined written size of its name and value strings, as a
		// 7-bit encoded integer.
		writer.WriteUInt16(static_cast<uint16_t>(entries.size()));
		for (const auto& entry : entries)
		{
			size_t size = CBinaryWriter::GetStringSize(entry.m_strName.size()) + CBinaryWriter::GetStringSize(entry.m_strValue.size());
			writer.Write7BitEncodedInt(static_cast<uint32_t>(size));
			writer.WriteString(entry.m_strName.data(), entry.m_strName.size());
			writer.WriteString(entry.m_strValue.data(), entry.m_strValue.size());
		}
		pClient->SendPacket(pPacket);
	}
	{
		Strong<Packet> pPacket = Adopt(new Packet(PACKET_JOIN_ACCEPTED));
		CBinaryWriter writer(pPacket);
		// The acceptance carries the slot, the HTTP port and URL, the sync interval, a zero byte
		// and the sync method, in this order.
		writer.WriteInt32(pClient->m_iIndex);
		writer.WriteUInt16(m_Settings.m_usHTTPPort);
		writer.WriteString(m_Settings.m_strHTTPURL.c_str());
		writer.WriteUInt16(m_Settings.m_usSyncInterval);
		writer.WriteUInt8(0);
		writer.WriteUInt8(static_cast<uint8_t>(m_Settings.m_iSyncMethod));
		pClient->SendPacket(pPacket);
	}
	SendGameMode(pClient);
	SendServerName(pClient);

	// Written once: the transport copies what it sends, and a burst of joins would otherwise
	// write each newcomer once for every player already in.
	Strong<Packet> pJoined = Adopt(new Packet(PACKET_CLIENT_JOINED));
	CBinaryWriter joinedWriter(pJoined);
	// Same layout as the client-left message: a count of 1, then the slot.
	joinedWriter.WriteUInt16(1);
	joinedWriter.WriteUInt32(static_cast<uint32_t>(pClient->m_iIndex));
	// If the newcomer's record cannot be written, no one else is told about it.
	if (pClient->Write(pJoined))
	{
		for (int i = 0; i < MAX_MACHINES; ++i)
		{
			CNetMachine* pOther = m_Machines.MachineAt(i);
			// Every other occupied slot receives it, including clients that have not finished
			// joining.
			if (pOther && pOther != pClient)
				pOther->SendPacket(pJoined);
		}
	}

	Strong<Packet> pList = Adopt(new Packet(PACKET_CLIENT_LIST));
	CBinaryWriter writer(pList);
	// The count covers all occupied slots, including the console and the newcomer; each entry is
	// the slot number followed by that machine's own record.
	writer.WriteUInt16(static_cast<uint16_t>(m_Machines.CountOccupied()));
	writer.WriteUInt16(static_cast<uint16_t>(m_Settings.m_iMaxPlayers));
	for (int i = 0; i < MAX_MACHINES; ++i)
	{
		if (CNetMachine* pMachine = m_Machines.MachineAt(i))
		{
			writer.WriteUInt32(static_cast<uint32_t>(i));
			pMachine->Write(pList);
		}
	}
	pClient->SendPacket(pList);
}

// The ready message completes admission. m_bJoined is set, the client gets the resource list, the
// OnPlayerJoined hooks run, then its player is sent and the ready is acknowledged.
void CBaseServer::HandleReady(NetPeer, CNetMachine* pClient, Stream*)
{
	// Once per admission: a repeated "ready" would send the whole world again.
	if (pClient->m_bJoined)
		return;
	pClient->m_bJoined = true;
	// Reported to m_PeerWatch, which StartServer configured with the ready timeout.
	m_PeerWatch.Ready(pClient->m_pPeer);
	pClient->m_bStreamReady = true;
	Strong<Packet> pResources = Adopt(new Packet(PACKET_RESOURCE_LIST));
	m_pResourceMgr->WriteResourceList(pResources);
	pClient->SendPacket(pResources);
	OnPlayerJoined(pClient);
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(1));
	pArguments->AddObject(pClient);
	TriggerEvent("OnPlayerJoined", pArguments);
	pClient->SendPlayer();
	Strong<Packet> pAck = Adopt(new Packet(PACKET_READY_ACKNOWLEDGED));
	pClient->SendPacket(pAck);
}

// Empty text and text starting with NUL are dropped, and anything over 4096 bytes fails
// ReadLengthPrefixed.
void CBaseServer::HandleChat(NetPeer, CNetMachine* pClient, Stream* pStream)
{
	CBinaryReader reader(pStream);
	std::string strText;
	if (!ReadLengthPrefixed(reader, 1, MAX_CHAT_LENGTH, strText) || strText[0] == '\0')
		return;
	UserChat(pClient, strText.data(), strText.size());
}

// Command names must be 1 to 4096 bytes and parameters 0 to 4096. The OnPlayerCommand hook can
// veto before the command runs.
void CBaseServer::HandleCommand(NetPeer, CNetMachine* pClient, Stream* pStream)
{
	CBinaryReader reader(pStream);
	std::string strCommand, strParameters;
	if (!ReadLengthPrefixed(reader, 1, MAX_CHAT_LENGTH, strCommand) || !ReadLengthPrefixed(reader, 0, MAX_CHAT_LENGTH, strParameters))
		return;
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(3));
	pArguments->AddObject(pClient);
	pArguments->AddString(strCommand.c_str());
	pArguments->AddString(strParameters.c_str());
	if (!TriggerEvent("OnPlayerCommand", pArguments))
		return;
	// Parameters are used up to their first NUL, and the MAX_LINE check applies to that cut
	// length.
	const char* szParameters = strParameters.c_str();
	if (std::strlen(szParameters) > CCommandHandlers::MAX_LINE)
		return;
	GetCommandHandlers()->Trigger(strCommand.c_str(), szParameters, pClient, pClient->m_bAdministrator);
}

// Throttles warnings per client: one warning, then silence until 1000 ms have passed, with a last
// warning time of 0 counting as never warned. For example, warnings at 5000 and 5400 ms log once,
// and one at 6000 logs again.
void CBaseServer::WarnAboutClient(CNetMachine* pClient, const char* szFormat, const std::string& strSubject)
{
	uint64_t ullNow = OS::GetTicks64();
	if (pClient->m_ullLastWarningTime && ullNow - pClient->m_ullLastWarningTime < CLIENT_WARNING_INTERVAL)
		return;
	pClient->m_ullLastWarningTime = ullNow;
	m_pContext->LogWarn(szFormat, CleanLogText(strSubject.c_str()).c_str());
}

// Takes one token from the bucket at the configured rate and burst. A refusal counts a drop for
// the kind and for the client, and logs a throttled warning naming the client.
bool CBaseServer::WithinLimit(CNetMachine* pClient, CTokenBucket& bucket, int32_t iRate, int32_t iBurst, eLimitKind kind)
{
	if (bucket.Take(static_cast<uint32_t>(iRate), static_cast<uint32_t>(iBurst), OS::GetTicks64()))
		return true;
	// The array is indexed by eLimitKind, so its strings must stay in the order of the
	// enumerators' values.
	static const char* const s_rgszWhat[LIMIT_KIND_COUNT] = {"chat lines", "commands", "key reports", "relayed messages", "oversized messages"};
	const char* szWhat = s_rgszWhat[kind];
	++m_rgullLimitDrops[kind];
	++pClient->m_ullDroppedMessages;
	WarnAboutClient(pClient, "%s",
		std::string("Too many ") + szWhat + " from " + pClient->m_strName + "; the excess is dropped (" + std::to_string(pClient->m_ullDroppedMessages)
			+ " so far).");
	return false;
}

// Reads the event name, then the arguments, and passes both to the script network handlers; each
// failure only logs a throttled warning.
void CBaseServer::HandleNetworkEvent(NetPeer, CNetMachine* pClient, Stream* pStream)
{
	CBinaryReader reader(pStream);
	std::string strName;
	if (!reader.ReadString(strName, CNetworkHandlers::MAX_NAME_LENGTH))
	{
		WarnAboutClient(pClient, "Failed to read the name of a network event from %s.", pClient->m_strName);
		return;
	}
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
	// Element references in the arguments resolve to the elements they name.
	pArguments->m_pContext = m_pElementManager.get();
	tArgumentReadState state;
	if (!pArguments->Read(pStream, state))
	{
		WarnAboutClient(pClient, "Failed to read network arguments for network event %s.", strName);
		return;
	}
	// A trigger count of 0 means no handler took the event.
	if (GetNetworkHandlers()->Trigger(pClient, strName.c_str(), pArguments) == 0)
		WarnAboutClient(pClient, "Network event %s not bound serverside", strName);
}

void CBaseServer::HandleKeyEvent(NetPeer, CNetMachine* pClient, Stream* pStream)
{
	// Any bit of the flags set is key down, as key binds read it; the repeat count is unsigned.
	CBinaryReader reader(pStream);
	uint8_t ucFlags = 0;
	uint32_t uiScanCode = 0, uiKeyCode = 0, uiRepeat = 0;
	uint16_t usModifiers = 0;
	// Any short read drops the message silently, without a warning.
	if (!reader.ReadUInt8(&ucFlags) || !reader.ReadUInt32(&uiScanCode) || !reader.ReadUInt32(&uiKeyCode) || !reader.ReadUInt16(&usModifiers)
		|| !reader.ReadUInt32(&uiRepeat))
		return;
	GetKeyBinds()->ProcessKey(pClient, ucFlags != 0, uiScanCode, uiKeyCode, usModifiers, uiRepeat);
}

// Ids not in the core table get the 256-byte small-message limit.
size_t CBaseServer::GetLargestMessage(uint32_t uiId) const
{
	const tCoreMessage* pMessage = GetCoreMessages().Find(uiId);
	return pMessage ? pMessage->m_Largest : MAX_SMALL_MESSAGE;
}

// Counts the drop under LIMIT_OVERSIZED. A known client gets a throttled warning and its own drop
// count, while an unknown peer gets an unthrottled warning with its address.
void CBaseServer::OnOversizedMessage(NetPeer pPeer, uint32_t uiId, uint64_t ullLength)
{
	++m_rgullLimitDrops[LIMIT_OVERSIZED];
	CNetMachine* pClient = m_Machines.GetMachineFromPeer(pPeer);
	std::string strWhat = "message " + std::to_string(uiId) + " of " + std::to_string(ullLength) + " bytes";
	if (pClient)
	{
		++pClient->m_ullDroppedMessages;
		WarnAboutClient(pClient, "%s", "Dropped an oversized " + strWhat + " from " + pClient->m_strName);
	}
	else
		m_pContext->LogWarn("Dropped an oversized %s from %s", strWhat.c_str(), GetPeerAddressText(pPeer).c_str());
}

// The reason is optional: with fewer than 4 bytes left it stays DISCONNECT_QUIT. The leave
// sequence runs here, before the peer is disconnected.
void CBaseServer::HandleQuit(NetPeer, CNetMachine* pClient, Stream* pStream)
{
	uint32_t uiReason = DISCONNECT_QUIT;
	CBinaryReader reader(pStream);
	if (reader.GetRemaining() >= sizeof(uiReason))
		reader.ReadUInt32(&uiReason);
	NetPeer pPeer = pClient->m_pPeer;
	OnPlayerDisconnect(pPeer, uiReason);
	DisconnectPeer(pPeer, uiReason);
}

// Any non-zero byte means ready.
void CBaseServer::HandleStreamReady(NetPeer, CNetMachine* pClient, Stream* pStream)
{
	uint8_t ucReady = 0;
	CBinaryReader(pStream).ReadUInt8(&ucReady);
	pClient->m_bStreamReady = ucReady != 0;
}

void CBaseServer::HandleElementSync(NetPeer, CNetMachine* pClient, Stream* pStream)
{
	// The client's sync is always applied; only the server's answer is throttled.
	m_pElementManager->ProcessClientSync(pClient, pStream);
	// A sync answers with a batch, but no more often than the sync interval: sending sync
	// faster earns a client nothing more.
	if (m_Settings.m_iSyncMethod == tServerSettings::SYNC_METHOD_REPLAY)
	{
		uint64_t ullNow = OS::GetTicks64();
		// With a 100 ms interval, a sync at 1000 ms sends a batch and sets the next time to 1100,
		// so a sync at 1050 gets none.
		if (ullNow >= pClient->m_ullNextReplayTime)
		{
			pClient->m_ullNextReplayTime = ullNow + m_Settings.m_usSyncInterval;
			m_pElementManager->SendSync(pClient, GetSyncPriority(), GetSyncFlags());
		}
	}
}

void CBaseServer::HandleElementDestroyed(NetPeer, CNetMachine* pClient, Stream* pStream)
{
	m_pElementManager->ProcessRemovalReport(pClient, pStream);
}

void CBaseServer::HandleSyncerRequest(NetPeer, CNetMachine* pClient, Stream* pStream)
{
	m_pElementManager->ProcessSyncerRequest(pClient, pStream);
}

// Each entry gives the id, the handler, the largest accepted size, who may send the message and
// its rate limit. Entries with a null handler still carry a size limit for their id. Chat allows
// 8192 bytes and commands 16384.
CMessageTable<CBaseServer::tCoreMessage> CBaseServer::GetCoreMessages()
{
	// Largest sizes: each the most its reader can take, rounded up; a client never needs more.
	static constexpr tCoreMessage s_rgMessages[] = {
		{PACKET_JOIN, &CBaseServer::HandleJoin, 1024, SENDER_NEW_PEER, LIMIT_NONE},
		{PACKET_JOIN_ACCEPTED, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_READY, &CBaseServer::HandleReady, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_ELEMENT_SYNC, &CBaseServer::HandleElementSync, MAX_SYNC_BATCH, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_PLAYER_ELEMENT, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_CHAT, &CBaseServer::HandleChat, 2 * MAX_CHAT_LENGTH, SENDER_VERIFIED, LIMIT_CHAT},
		{PACKET_COMMAND, &CBaseServer::HandleCommand, 4 * MAX_CHAT_LENGTH, SENDER_VERIFIED, LIMIT_COMMANDS},
		{PACKET_RESOURCE_LIST, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_RESOURCE_STATE, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		// Script arguments have no size of their own.
		{PACKET_NETWORK_EVENT, &CBaseServer::HandleNetworkEvent, LARGEST_ANY, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_CREATE_ELEMENT, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_ELEMENT_DESTROYED, &CBaseServer::HandleElementDestroyed, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_SYNCER_CHANGED, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_READY_ACKNOWLEDGED, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_ELEMENT_PARENT, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_QUIT, &CBaseServer::HandleQuit, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_GAME_MODE, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_ELEMENT_NAME, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_CLIENT_LIST, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_CLIENT_JOINED, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_CLIENT_LEFT, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_ELEMENT_DATA_SET, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_ELEMENT_DATA_CLEARED, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_CLIENT_DATA_SET, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_CLIENT_DATA_CLEARED, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_CLIENT_PLAYER_CHANGED, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_KEY_EVENT, &CBaseServer::HandleKeyEvent, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_KEYS},
		{PACKET_ELEMENT_DIMENSION, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_SERVER_NAME, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_CVARS, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_SYNCER_REQUEST, &CBaseServer::HandleSyncerRequest, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_STREAM_READY, &CBaseServer::HandleStreamReady, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{PACKET_CLIENT_UPDATE, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
	};
	// Checked at compile time, so adding a message out of id order fails to build.
	static_assert(CMessageTable<tCoreMessage>::IsSorted(s_rgMessages), "the core's messages must be sorted by id");
	return s_rgMessages;
}

// Checks the sender class first, then the rate limit; a message that fails either is dropped
// without a reply.
bool CBaseServer::Admits(eMessageSender sender, eLimitKind limit, NetPeer pPeer, CNetMachine* pClient)
{
	bool bAccepted = false;
	switch (sender)
	{
	// One join request at a time: a second one while the password is being checked is dropped.
	case SENDER_NEW_PEER: bAccepted = !pClient && !m_PendingJoins.count(pPeer); break;
	case SENDER_UNVERIFIED: bAccepted = pClient && !pClient->IsVerified(); break;
	case SENDER_VERIFIED: bAccepted = pClient && pClient->IsVerified(); break;
	case SENDER_JOINED: bAccepted = pClient && pClient->IsVerified() && pClient->m_bJoined; break;
	}
	if (!bAccepted)
		return false;
	switch (limit)
	{
	// Every limited entry in the core table has a verified sender, so pClient is non-null whenever
	// a limit is taken here.
	case LIMIT_CHAT: return WithinLimit(pClient, pClient->m_ChatLimit, m_Settings.m_iChatRate, m_Settings.m_iChatBurst, LIMIT_CHAT);
	case LIMIT_COMMANDS:
		return WithinLimit(pClient, pClient->m_CommandLimit, m_Settings.m_iCommandRate, m_Settings.m_iCommandBurst, LIMIT_COMMANDS);
	case LIMIT_KEYS: return WithinLimit(pClient, pClient->m_KeyLimit, m_Settings.m_iKeyRate, m_Settings.m_iKeyBurst, LIMIT_KEYS);
	// What other clients get passed on has a rate of its own: one client cannot flood them all.
	case LIMIT_RELAYS: return WithinLimit(pClient, pClient->m_RelayLimit, m_Settings.m_iRelayRate, m_Settings.m_iRelayBurst, LIMIT_RELAYS);
	// LIMIT_NONE and any other kind take no token.
	default: return true;
	}
}

// Unknown ids, senders that Admits turns away and entries that IsAccepted rejects are dropped
// silently. Otherwise the member handler runs with the peer's client, which is null for a join.
void CBaseServer::ProcessPacket(const tPeerInfo& peer, uint32_t uiId, Stream* pStream)
{
	const tCoreMessage* pMessage = GetCoreMessages().Find(uiId);
	CNetMachine* pClient = m_Machines.GetMachineFromPeer(peer.m_pPeer);
	if (pMessage && Admits(pMessage->m_Sender, pMessage->m_Limit, peer.m_pPeer, pClient) && pMessage->IsAccepted())
		(this->*pMessage->m_pfnHandle)(peer.m_pPeer, pClient, pStream);
}

// Runs for every peer that goes. The peer watch entry and any pending password check are cleared
// first, then a client record goes through the leave sequence. The console and peers without a
// record stop after those first two steps.
void CBaseServer::OnPlayerDisconnect(NetPeer pPeer, uint32_t uiReason)
{
	m_PeerWatch.Disconnect(pPeer);
	// Gone before its password was checked: the answer is for nobody (the peer may be reused).
	auto pending = m_PendingJoins.find(pPeer);
	if (pending != m_PendingJoins.end())
	{
		m_PasswordChecker.Cancel(pending->second.m_Ticket);
		m_PendingJoins.erase(pending);
	}
	// Every peer with a client record leaves properly, whatever reason its connection ended
	// with: a client-chosen reason must not keep a slot occupied.
	Strong<CNetMachine> pClient(m_Machines.GetMachineFromPeer(pPeer));
	if (pClient.IsNull() || pClient->m_bConsole)
		return;
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(2));
	pArguments->AddObject(pClient);
	pArguments->AddNumber(uiReason);
	// Known reasons get a word, and any other reason is logged as its number, such as "reason 42".
	const char* szWhy = uiReason == DISCONNECT_QUIT ? "quit"
		: uiReason == DISCONNECT_TIMEOUT        ? "timed out"
		: uiReason == DISCONNECT_KICKED         ? "kicked"
		: uiReason == DISCONNECT_BANNED         ? "banned"
		: uiReason == DISCONNECT_FILE_CHECK_FAILED ? "file check failed"
		: uiReason == DISCONNECT_OVERFLOW       ? "too far behind: its reliable messages passed maxreliablequeue"
												: nullptr;
	std::string strWhy = szWhy ? szWhy : "reason " + std::to_string(uiReason);
	m_pContext->LogLifecycle(LOGTYPE_INFO, "QUIT: %s left (%s)", CleanLogText(pClient->m_strName.c_str()).c_str(), strWhy.c_str());
	// OnPlayerQuit runs before OnClientLeave and before the slot is cleared.
	TriggerEvent("OnPlayerQuit", pArguments);
	if (m_pElementManager)
		m_pElementManager->OnClientLeave(pClient);
	--m_iPlayerCount;
	m_bQueryDirty = true;
	int iIndex = pClient->m_iIndex;
	// The client is marked gone before its slot is cleared, so scripts still holding it see it as
	// left and GetConnectedClient refuses it.
	pClient->MarkGone();
	m_Machines.ClearSlot(iIndex);
	m_pAnnouncer->PlayerRemove(iIndex);

	Strong<Packet> pPacket = Adopt(new Packet(PACKET_CLIENT_LEFT));
	CBinaryWriter writer(pPacket);
	// Same layout as the joined message: a count of 1, then the slot.
	writer.WriteUInt16(1);
	writer.WriteUInt32(static_cast<uint32_t>(iIndex));
	m_Machines.Broadcast(pPacket, CNetMachines::AUDIENCE_ADMITTED);
}
