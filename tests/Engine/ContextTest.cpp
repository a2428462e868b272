/*
 * Tests the logging context: how each level is coloured on the console and tagged in a file log,
 * and how messages are cleaned, cut and clamped. It also covers the file log's banners and time
 * format, and the user agent, executable folder, error text and exception text the context
 * reports. Console output is captured with StdoutCapture, and file output goes to an in-memory
 * stream read back by ReadStream.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Engine/Context.h"
#include "Engine/FileSystem.h"
#include "StdoutCapture.h"

using namespace Astrel3D;

namespace {

// Rewinds first, so the whole stream is returned wherever writing left off, then reads 4096-byte
// blocks until Read returns 0.
std::string ReadStream(Stream* pStream)
{
	pStream->Rewind();
	std::string str;
	char buffer[4096];
	size_t n;
	while ((n = pStream->Read(buffer, sizeof(buffer))) > 0)
		str.append(buffer, n);
	return str;
}

}

struct ConsoleCase
{
	eLogType m_eType;
	const char* m_szColour;
	const char* m_szTag;
};

class LogLineFormat : public testing::TestWithParam<ConsoleCase>
{
};

TEST_P(LogLineFormat, ConsoleColourAndFileTag)
{
	const ConsoleCase& c = GetParam();
	Context context("");
	context.SetConsoleColours(true);
	Strong<CUnlimitedStream> file = Adopt(new CUnlimitedStream());
	file->Write("x", 1); // not at position 0: no byte-order mark
	context.GetFileLog()->StartLogging(file);
	// Length after StartLogging's banner, so the substring taken below holds only the logged line.
	size_t bannerEnd = file->GetLength();

	StdoutCapture capture;
	context.LogMessage(c.m_eType, "value %d\n", 42);
	std::string strConsole = capture.Finish();

	// The console gets the level's colour code, the text, a reset code and one newline. The file
	// gets the level tag, padded to ten characters (the length of '[CRITICAL]'), and a CRLF.
	EXPECT_EQ(strConsole, std::string(c.m_szColour) + "value 42\033[0;0m\n");
	std::string strFile = ReadStream(file).substr(bannerEnd);
	EXPECT_EQ(strFile, std::string(c.m_szTag) + "value 42\r\n");
}

// Each case is named 'Level' followed by the numeric value of its level.
INSTANTIATE_TEST_SUITE_P(Levels, LogLineFormat, testing::Values(
	ConsoleCase{LOGTYPE_NONE, "\033[32;1m", ""},
	ConsoleCase{LOGTYPE_VERBOSE, "\033[32;1m", "[VERBOSE] "},
	ConsoleCase{LOGTYPE_DEBUG, "\033[32;1m", "[DEBUG]   "},
	ConsoleCase{LOGTYPE_INFO, "\033[32;1m", "[INFO]    "},
	ConsoleCase{LOGTYPE_WARN, "\033[33;1m", "[WARN]    "},
	ConsoleCase{LOGTYPE_ERROR, "\033[31;1m", "[ERROR]   "},
	ConsoleCase{LOGTYPE_CRITICAL, "\033[37;41m", "[CRITICAL]"}),
	[](const testing::TestParamInfo<ConsoleCase>& info) { return "Level" + std::to_string(info.param.m_eType); });

TEST(Context, OnlyOneTrailingLineFeedIsRemoved)
{
	Context context("");
	context.SetConsoleColours(false);
	StdoutCapture capture;
	context.Log("one\n");
	context.Log("two\n\n");
	context.Log("three");
	// One trailing line feed is stripped and one is always added back. So 'two\n\n' keeps a blank
	// line, and 'three' gains a newline.
	EXPECT_EQ(capture.Finish(), "one\ntwo\n\nthree\n");
}

TEST(Context, ControlCharactersNeverReachTheConsole)
{
	Context context("");
	context.SetConsoleColours(false);
	StdoutCapture capture;
	context.Log("%s", "evil\033]0;title\007name\rforged");
	// Escape, bell and carriage return each become '?' before the newline is appended.
	// CleanLogText also replaces line feed, tab and DEL.
	EXPECT_EQ(capture.Finish(), "evil?]0;title?name?forged\n");
	EXPECT_EQ(CleanLogText("a\nb\tc\x7F"), "a?b?c?");
}

TEST(Context, OutOfRangeLevelIsClamped)
{
	// Values outside the level range fall back to LOGTYPE_ERROR; 4 is within range.
	EXPECT_EQ(ClampLogType(-1), LOGTYPE_ERROR);
	EXPECT_EQ(ClampLogType(7), LOGTYPE_ERROR);
	EXPECT_EQ(ClampLogType(4), LOGTYPE_WARN);
	EXPECT_STREQ(GetLogTypeTag(static_cast<eLogType>(1000)), "[ERROR]   ");
}

TEST(Context, LongMessagesAreCut)
{
	Context context("");
	context.SetConsoleColours(false);
	std::string strLong(10000, 'x');
	StdoutCapture capture;
	context.Log("%s", strLong.c_str());
	// The printed text is LOG_MESSAGE_SIZE minus one characters long, followed by the newline.
	EXPECT_EQ(capture.Finish(), std::string(LOG_MESSAGE_SIZE - 1, 'x') + "\n");
}

TEST(FileLog, BannersAndTimeStamp)
{
	Strong<CUnlimitedStream> file = Adopt(new CUnlimitedStream());
	{
		// The context lives inside this block, so its destruction writes the closing banner before
		// the stream is read. '%Y' is the time format.
		Context context("%Y");
		context.SetConsoleColours(false);
		context.GetFileLog()->StartLogging(file);
		StdoutCapture capture;
		context.LogWarn("careful");
	}
	std::string strLog = ReadStream(file);
	// The first three bytes are the UTF-8 byte-order mark. Lines are split on LF, so each line
	// keeps the CR of its CRLF ending.
	std::istringstream lines(strLog.substr(3));
	std::string strLine;
	std::vector<std::string> all;
	while (std::getline(lines, strLine))
		all.push_back(strLine);
	ASSERT_EQ(all.size(), 11u);
	EXPECT_EQ(strLog.substr(0, 3), "\xEF\xBB\xBF");
	const std::string strRule(60, '-');
	EXPECT_NE(all[0].find("> " + strRule + "\r"), std::string::npos);
	EXPECT_NE(all[1].find("--------------------- Logging Started ----------------------"), std::string::npos);
	EXPECT_NE(all[3].find("Astrel 1.2.0"), std::string::npos);
	EXPECT_NE(all[4].find("Platform: Linux"), std::string::npos);
	// Each logged line begins with its time stamp in angle brackets, followed by '> ' and the
	// tagged text.
	EXPECT_EQ(all[7].substr(0, 1), "<");
	EXPECT_NE(all[7].find("> [WARN]    careful\r"), std::string::npos);
	EXPECT_NE(all[9].find("---------------------- Logging Ended -----------------------"), std::string::npos);
}

TEST(FileLog, TimeFormatIsCutTo63Characters)
{
	Context context;
	std::string strLong(100, 'a');
	context.GetFileLog()->SetTimeFormat(strLong.c_str());
	// The time format keeps at most 63 characters.
	EXPECT_EQ(std::string(context.GetFileLog()->GetTimeFormat()), std::string(63, 'a'));
}

TEST(Context, UserAgentAndExecutableMount)
{
	Context context;
	ASSERT_TRUE(context.Initialise());
	EXPECT_EQ(context.GetUserAgent().rfind("Astrel3D/1.2.0 (Linux ", 0), 0u);
	// AddUserAgent appends after the closing parenthesis of the base agent.
	context.AddUserAgent("ZorvikServer/1.7.0");
	EXPECT_NE(context.GetUserAgent().find(") ZorvikServer/1.7.0"), std::string::npos);
	ASSERT_FALSE(context.GetExecutableDirectory().empty());
	// The executable directory ends with '/', so a file name can be appended to it directly.
	EXPECT_EQ(context.GetExecutableDirectory().back(), '/');
	// The test binary itself is found through the executable folder's mount.
	EXPECT_TRUE(context.GetFileSystem()->Exists("/EngineTests", true, false));
}

TEST(Context, SetErrorKeepsAtMost1023Characters)
{
	std::string strLong(3000, 'e');
	// g_szError keeps at most 1023 characters, and the next call overwrites it.
	SetError("%s", strLong.c_str());
	EXPECT_EQ(std::string(g_szError), std::string(1023, 'e'));
	SetError("module %s failed", "x");
	EXPECT_STREQ(g_szError, "module x failed");
}

TEST(Context, ExceptionDescriptionNamesType)
{
	Context context;
	// The text is the exception's type name, a colon, and the result of what().
	std::string strText = context.ShowExceptionMessage(std::runtime_error("boom"), false);
	EXPECT_EQ(strText, "std::runtime_error: boom");
}
