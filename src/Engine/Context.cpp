/*
 * Holds the process-wide context and its logging pipeline: a message is formatted into a fixed
 * buffer, stripped of its trailing newline and stray control characters, optionally passed through
 * a flood guard, and then written to the file log, to stdout and to an optional listener. The
 * context owns the file system and, once initialised, the service objects it releases on
 * destruction. Helpers locate the executable's directory through /proc, build the user-agent
 * string, and keep the last SetError message in a global buffer.
 */
#include "Engine/Context.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <typeinfo>
#include <vector>

#include "Engine/FileSystem.h"
#include "Engine/OS.h"
#include "Engine/TextWriter.h"

namespace Astrel3D {

tGlobal GGlobal;
// Holds the last SetError message, cut to 1023 characters plus its terminator.
char g_szError[1024];

// Indexed by log type; both tables have LOGTYPE_COUNT entries and every lookup passes through
// ClampLogType.
static const char* const g_rgszLogTags[LOGTYPE_COUNT] = {
	"", "[VERBOSE] ", "[DEBUG]   ", "[INFO]    ", "[WARN]    ", "[ERROR]   ", "[CRITICAL]",
};

static const char* const g_rgszLogColours[LOGTYPE_COUNT] = {
	"\033[32;1m", "\033[32;1m", "\033[32;1m", "\033[32;1m", "\033[33;1m", "\033[31;1m", "\033[37;41m",
};

static const char* const LOG_RULE = "------------------------------------------------------------";

eLogType ClampLogType(int iType)
{
	// Any out-of-range type, such as 42 or -1, is reported as an error.
	return iType >= 0 && iType < LOGTYPE_COUNT ? static_cast<eLogType>(iType) : LOGTYPE_ERROR;
}

const char* GetLogTypeTag(eLogType eType)
{
	return g_rgszLogTags[ClampLogType(eType)];
}

const char* GetLogTypeColour(eLogType eType)
{
	return g_rgszLogColours[ClampLogType(eType)];
}

std::string FormatConsoleLine(eLogType eType, const char* szText, bool bColours)
{
	std::string strLine;
	if (bColours)
		strLine += GetLogTypeColour(eType);
	strLine += szText;
	if (bColours)
		strLine += "\033[0;0m";
	strLine += '\n';
	return strLine;
}

std::string CleanLogText(const char* szText, size_t length)
{
	std::string str;
	if (!szText)
		return str;
	// Every control byte, newlines and tabs included, becomes '?', which is stricter than the
	// filter that LogFormatted applies.
	str.assign(szText, length);
	for (char& c : str)
	{
		unsigned char u = static_cast<unsigned char>(c);
		if (u < 0x20 || u == 0x7F)
			c = '?';
	}
	return str;
}

std::string CleanLogText(const char* szText)
{
	return CleanLogText(szText, szText ? std::strlen(szText) : 0);
}

// Formats into a LOG_MESSAGE_SIZE buffer; longer text is cut.
static void FormatMessage(char* szBuffer, const char* szFormat, va_list args)
{
	// vsnprintf truncates and terminates the buffer itself; a negative return means formatting
	// failed, so an empty message is logged instead.
	int n = vsnprintf(szBuffer, LOG_MESSAGE_SIZE, szFormat, args);
	if (n < 0)
		szBuffer[0] = '\0';
}

void Logger::Log(eLogType eType, const char* szText)
{
	// Passed through "%s" so that text containing percent signs is not read as a format.
	if (GGlobal.m_pContext)
		GGlobal.m_pContext->LogMessage(eType, "%s", szText);
}

void Logger::LogFormatted(eLogType eType, const char* szFormat, ...)
{
	char szBuffer[LOG_MESSAGE_SIZE];
	va_list args;
	va_start(args, szFormat);
	FormatMessage(szBuffer, szFormat, args);
	va_end(args);
	Log(eType, szBuffer);
}

CFileLog::CFileLog(Context*)
{
	m_szTimeFormat[0] = '\0';
}

CFileLog::~CFileLog()
{
	// The end banner is written only if logging was ever started with a stream.
	if (m_pStream.IsNull())
		return;
	Print("%s", LOG_RULE);
	Print("---------------------- Logging Ended -----------------------");
	Print("%s", LOG_RULE);
	m_pStream.SetNull();
}

void CFileLog::SetTimeFormat(const char* szFormat)
{
	snprintf(m_szTimeFormat, sizeof(m_szTimeFormat), "%s", szFormat ? szFormat : "");
}

void CFileLog::StartLogging(Stream* pStream)
{
	m_pStream = pStream;
	if (!pStream)
		return;
	utsname name;
	// If uname fails, the system name falls back to "Linux" and the machine is left blank.
	if (uname(&name) != 0)
	{
		std::strcpy(name.sysname, "Linux");
		name.machine[0] = '\0';
	}
	Print("%s", LOG_RULE);
	Print("--------------------- Logging Started ----------------------");
	Print("%s", LOG_RULE);
	Print("Astrel %d.%d.%d", 1, 2, 0);
	Print("Platform: %s", "Linux");
	Print("%s %s", name.sysname, name.machine);
	Print("%s", LOG_RULE);
}

void CFileLog::Print(const char* szFormat, ...)
{
	char szBuffer[LOG_MESSAGE_SIZE];
	va_list args;
	va_start(args, szFormat);
	FormatMessage(szBuffer, szFormat, args);
	va_end(args);
	WriteToLog(LOGTYPE_NONE, szBuffer);
}

// A line is written as "<time> TAG text" ending in CRLF; the time part appears only when a time
// format is set, and LOGTYPE_NONE lines from Print carry no tag.
void CFileLog::WriteToLog(eLogType eType, const char* szText)
{
	// Held for the line, so a concurrent StartLogging cannot free the stream under it.
	Strong<Stream> pStream = m_pStream;
	if (pStream.IsNull())
		return;
	CTextWriter writer(pStream);
	std::string strLine;
	if (m_szTimeFormat[0])
	{
		char szTime[512];
		time_t now = time(nullptr);
		tm local;
		localtime_r(&now, &local);
		// A zero return from strftime means the time did not fit or was empty, so the angle
		// brackets are written with nothing between them.
		if (strftime(szTime, sizeof(szTime), m_szTimeFormat, &local) == 0)
			szTime[0] = '\0';
		strLine += '<';
		strLine += szTime;
		strLine += "> ";
	}
	eType = ClampLogType(eType);
	if (eType > LOGTYPE_NONE)
		strLine += g_rgszLogTags[eType];
	strLine += szText;
	strLine += "\r\n";
	writer.Write(strLine.data(), strLine.size());
	// Streams backed by a C file are flushed after each line.
	if (CStandardStream* pFile = dynamic_cast<CStandardStream*>(pStream.GetPointer()))
		fflush(pFile->GetFile());
}

Context::Context(const char* szTimeFormat)
	: m_bConsoleColours(isatty(STDOUT_FILENO) == 1), m_FileLog(this)
{
	m_FileLog.SetTimeFormat(szTimeFormat);
}

Context::~Context()
{
	// Services and the file system are released only if Initialise ran.
	if (m_bInitialised)
	{
		for (CBaseObject*& pService : m_rgpServices)
		{
			if (pService)
				pService->Release();
			pService = nullptr;
		}
		delete m_pFileSystem;
		m_pFileSystem = nullptr;
	}
	if (GGlobal.m_pContext == this)
		GGlobal.m_pContext = nullptr;
	// The file log, a member, writes its end banner after this body.
}

std::string FindExecutableDirectory()
{
	struct stat st;
	if (stat("/proc", &st) != 0)
		return std::string();
	std::vector<char> buffer(64);
	const std::string strSelf = "/proc/self/exe";
	std::string strLink = strSelf;
	for (int attempt = 0; attempt < 2; ++attempt)
	{
		for (;;)
		{
			// readlink does not terminate its output, and a result that fills the whole buffer may
			// be cut, so the buffer is doubled (64, 128, and so on) and the link read again.
			ssize_t n = readlink(strLink.c_str(), buffer.data(), buffer.size());
			if (n < 0)
				break;
			if (static_cast<size_t>(n) < buffer.size())
			{
				std::string strPath(buffer.data(), static_cast<size_t>(n));
				size_t slash = strPath.find_last_of('/');
				return slash == std::string::npos ? std::string() : strPath.substr(0, slash + 1);
			}
			buffer.resize(buffer.size() * 2);
		}
		char szProc[64];
		// The second attempt names the process by its pid instead of /proc/self.
		snprintf(szProc, sizeof(szProc), "/proc/%llu/exe", static_cast<unsigned long long>(getpid()));
		strLink = szProc;
	}
	return std::string();
}

bool Context::Initialise(const char* szRootFolder)
{
	OS::Initialise();
	if (!m_pFileSystem)
		m_pFileSystem = new CFileSystem();
	// An explicit root folder overrides the executable's directory, and a non-empty directory is
	// mounted into the file system.
	m_strExecutableDirectory = szRootFolder ? szRootFolder : FindExecutableDirectory();
	if (!m_strExecutableDirectory.empty())
		m_pFileSystem->Mount(std::make_unique<CMountedPath>(m_strExecutableDirectory.c_str()));

	// The user agent is rebuilt on each call, giving for example "Astrel3D/1.2.0 (Linux x86_64)".
	m_strUserAgent.clear();
	char szPart[256];
	snprintf(szPart, sizeof(szPart), "Astrel3D/%d.%d.%d", 1, 2, 0);
	AddUserAgent(szPart);
	utsname name;
	if (uname(&name) == 0)
	{
		snprintf(szPart, sizeof(szPart), "(%s %s)", name.sysname, name.machine);
		AddUserAgent(szPart);
	}
	m_bInitialised = true;
	return true;
}

void Context::SetUserAgent(const char* szPart)
{
	m_strUserAgent = szPart ? szPart : "";
}

void Context::AddUserAgent(const char* szPart)
{
	if (!m_strUserAgent.empty())
		m_strUserAgent += ' ';
	m_strUserAgent += szPart ? szPart : "";
}

void Context::LogMessageV(eLogType eType, const char* szFormat, va_list args)
{
	LogFormatted(eType, szFormat, args, true);
}

void Context::LogLifecycle(eLogType eType, const char* szFormat, ...)
{
	va_list args;
	va_start(args, szFormat);
	// Lifecycle messages go straight to the outputs without passing the flood guard.
	LogFormatted(eType, szFormat, args, false);
	va_end(args);
}

void Context::LogFormatted(eLogType eType, const char* szFormat, va_list args, bool bGuarded)
{
	char szBuffer[LOG_MESSAGE_SIZE];
	FormatMessage(szBuffer, szFormat, args);
	eType = ClampLogType(eType);

	size_t length = std::strlen(szBuffer);
	// Only one trailing newline is removed.
	if (length > 0 && szBuffer[length - 1] == '\n')
		szBuffer[--length] = '\0';
	// Line feeds and tabs inside a message are the server's own layout; every other
	// control character (ESC above all) would reach the operator's terminal.
	for (size_t i = 0; i < length; ++i)
	{
		unsigned char c = static_cast<unsigned char>(szBuffer[i]);
		if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F)
			szBuffer[i] = '?';
	}

	if (bGuarded && m_bFloodGuard)
	{
		std::string strLine(szBuffer, length);
		uint32_t uiHeld = 0;
		// A line the guard holds back is not written now.
		if (!m_FloodGuard.Admit(strLine, eType, OS::GetTicks64(), &uiHeld))
			return;
		// The count where the holding back ended, then the line as it came.
		if (uiHeld > 0)
			WriteLine(eType, CLogFloodGuard::Report(strLine, uiHeld).c_str());
	}
	WriteLine(eType, szBuffer);
}

void Context::WriteLine(eLogType eType, const char* szBuffer)
{
	m_FileLog.WriteToLog(eType, szBuffer);

	std::string strLine = FormatConsoleLine(eType, szBuffer, m_bConsoleColours);
	// One write and a flush a line: each line reaches a pipe or file at once.
	fwrite(strLine.data(), 1, strLine.size(), stdout);
	fflush(stdout);

	// The listener is called under the lock so SetLogListener cannot swap it mid-call; the file
	// and console writes happen outside that lock.
	std::lock_guard<std::mutex> lock(m_ListenerLock);
	if (m_pLogListener)
		m_pLogListener->Log(eType, szBuffer);
}

void Context::FlushSuppressedLines()
{
	// Reports lines whose hold-back period has ended, with their counts, at the time this is
	// called.
	for (const CLogFloodGuard::tHeldBack& line : m_FloodGuard.TakeOverdue(OS::GetTicks64()))
		WriteLine(ClampLogType(line.m_iType), CLogFloodGuard::Report(line.m_strLine, line.m_uiCount).c_str());
}

void Context::SetLogListener(Logger* pListener)
{
	std::lock_guard<std::mutex> lock(m_ListenerLock);
	m_pLogListener = pListener;
}

void Context::LogMessage(eLogType eType, const char* szFormat, ...)
{
	va_list args;
	va_start(args, szFormat);
	LogMessageV(eType, szFormat, args);
	va_end(args);
}

void Context::Log(const char* szFormat, ...)
{
	va_list args;
	va_start(args, szFormat);
	LogMessageV(LOGTYPE_INFO, szFormat, args);
	va_end(args);
}

void Context::LogWarn(const char* szFormat, ...)
{
	va_list args;
	va_start(args, szFormat);
	LogMessageV(LOGTYPE_WARN, szFormat, args);
	va_end(args);
}

void Context::LogError(const char* szFormat, ...)
{
	va_list args;
	va_start(args, szFormat);
	LogMessageV(LOGTYPE_ERROR, szFormat, args);
	va_end(args);
}

std::string Context::ShowExceptionMessage(const std::exception& e, bool)
{
	int iStatus = 0;
	const char* szMangled = typeid(e).name();
	// When demangling fails the raw type name is used; the demangled buffer is malloc'd, hence
	// free, and free ignores null.
	char* szName = abi::__cxa_demangle(szMangled, nullptr, nullptr, &iStatus);
	std::string strMessage = std::string(iStatus == 0 && szName ? szName : szMangled) + ": " + e.what();
	std::free(szName);
	// Nothing is shown on this platform; callers may log the description.
	return strMessage;
}

void SetError(const char* szFormat, ...)
{
	char szBuffer[LOG_MESSAGE_SIZE];
	va_list args;
	va_start(args, szFormat);
	FormatMessage(szBuffer, szFormat, args);
	va_end(args);
	// Copies at most 1023 characters so the global buffer stays terminated.
	size_t length = std::min(std::strlen(szBuffer), sizeof(g_szError) - 1);
	std::memcpy(g_szError, szBuffer, length);
	g_szError[length] = '\0';
}

}
