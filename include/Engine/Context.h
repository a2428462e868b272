// The engine context: file system, file log, user agent and the logging calls.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>

#include "Engine/AstrelReference.h"
#include "Engine/LogFloodGuard.h"
#include "Engine/AstrelStream.h"

namespace Astrel3D {

class CFileSystem;
class Context;

enum eLogType : int32_t
{
	LOGTYPE_NONE = 0,
	LOGTYPE_VERBOSE = 1,
	LOGTYPE_DEBUG = 2,
	LOGTYPE_INFO = 3,
	LOGTYPE_WARN = 4,
	LOGTYPE_ERROR = 5,
	LOGTYPE_CRITICAL = 6,
};

constexpr int LOGTYPE_COUNT = 7;
// Every message is formatted into this many bytes; longer text is cut.
constexpr size_t LOG_MESSAGE_SIZE = 4096;

const char* GetLogTypeTag(eLogType eType);
const char* GetLogTypeColour(eLogType eType);
// Levels outside the table (a peer or script may send any number) fall back to error.
eLogType ClampLogType(int iType);

// The console line for a message: colour prefix, text, colour reset and line feed.
std::string FormatConsoleLine(eLogType eType, const char* szText, bool bColours);

// Replaces control characters (ESC, CR, LF and the rest) in outside text with '?',
// so names or chat cannot drive the operator's terminal or forge log lines.
std::string CleanLogText(const char* szText);
std::string CleanLogText(const char* szText, size_t length);

class Logger
{
public:
	virtual ~Logger() = default;
	virtual void Log(eLogType eType, const char* szText);
	void LogFormatted(eLogType eType, const char* szFormat, ...) __attribute__((format(printf, 3, 4)));
};

class CFileLog
{
public:
	explicit CFileLog(Context* pOwner);
	~CFileLog();
	CFileLog(const CFileLog&) = delete;
	CFileLog& operator=(const CFileLog&) = delete;

	void StartLogging(Stream* pStream);
	void Print(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
	void WriteToLog(eLogType eType, const char* szText);
	bool IsLogging() const { return !m_pStream.IsNull(); }

	// Cut to 63 characters; empty means no time stamp.
	void SetTimeFormat(const char* szFormat);
	const char* GetTimeFormat() const { return m_szTimeFormat; }

private:
	char m_szTimeFormat[64];
	Strong<Stream> m_pStream;
};

class Context
{
public:
	explicit Context(const char* szTimeFormat = "%d/%m/%Y - %X");
	~Context();
	Context(const Context&) = delete;
	Context& operator=(const Context&) = delete;

	// The file system's first folder is the executable's, or the given one (tests, tools).
	bool Initialise(const char* szRootFolder = nullptr);
	bool IsInitialised() const { return m_bInitialised; }

	CFileSystem* GetFileSystem() const { return m_pFileSystem; }
	CFileLog* GetFileLog() { return &m_FileLog; }
	const std::string& GetExecutableDirectory() const { return m_strExecutableDirectory; }

	void SetUserAgent(const char* szPart);
	void AddUserAgent(const char* szPart);
	const std::string& GetUserAgent() const { return m_strUserAgent; }

	void Log(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
	void LogWarn(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
	void LogError(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
	void LogMessage(eLogType eType, const char* szFormat, ...) __attribute__((format(printf, 3, 4)));
	void LogMessageV(eLogType eType, const char* szFormat, va_list args);
	// The server's own lifecycle lines (a resource starting or stopping, a player joining or
	// leaving): never held back by the flood guard.
	void LogLifecycle(eLogType eType, const char* szFormat, ...) __attribute__((format(printf, 3, 4)));

	// Colour escapes on the console; on by default when standard output is a terminal.
	void SetConsoleColours(bool bColours) { m_bConsoleColours = bColours; }
	bool GetConsoleColours() const { return m_bConsoleColours; }

	std::string ShowExceptionMessage(const std::exception& e, bool bFlag);

	// Also gets every log line, from whatever thread logs it; null for none. Not owned.
	void SetLogListener(Logger* pListener);
	// A line repeated past a burst is written at most once a second; the copies held back are
	// reported in a line of their own. The server turns it on; tests that log on purpose leave it off.
	void SetFloodGuard(bool bOn) { m_bFloodGuard = bOn; }
	// Reports the lines held back whose second is over; the server calls it on its tick.
	void FlushSuppressedLines();

private:
	void WriteLine(eLogType eType, const char* szBuffer);
	void LogFormatted(eLogType eType, const char* szFormat, va_list args, bool bGuarded);

	bool m_bInitialised = false;
	bool m_bConsoleColours;
	std::string m_strName;
	CBaseObject* m_rgpServices[8] = {};
	CFileSystem* m_pFileSystem = nullptr;
	std::string m_strExecutableDirectory;
	std::string m_strUserAgent;
	CFileLog m_FileLog;
	CLogFloodGuard m_FloodGuard;
	bool m_bFloodGuard = false;
	std::mutex m_ListenerLock;
	Logger* m_pLogListener = nullptr;
};

// The one context of the process.
struct tGlobal
{
	Context* m_pContext = nullptr;
};
extern tGlobal GGlobal;

// Last-error text, at most 1,023 characters.
extern char g_szError[1024];
void SetError(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));

// The process's executable folder with a trailing '/', or empty when unknown.
std::string FindExecutableDirectory();

}
