// The watcher on real folders with a made-up clock: which writes count, and when they settle.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "Scripting/ResourceWatcher.h"

using namespace Astrel3D;

namespace {

class ResourceWatcherTest : public testing::Test
{
protected:
	// Each test gets a fresh temporary folder with server.js and meta.xml written, both watched
	// under the key mode, each with the name a change reports.
	void SetUp() override
	{
		char szTemplate[] = "/tmp/astrel-watch-XXXXXX";
		ASSERT_NE(mkdtemp(szTemplate), nullptr);
		m_strRoot = szTemplate;
		// Checked before any Watch so a platform without the watcher fails with its reason.
		ASSERT_TRUE(m_Watcher.IsAvailable()) << m_Watcher.GetError();
		Write("server.js", "1");
		Write("meta.xml", "<meta/>");
		std::string strError;
		ASSERT_TRUE(m_Watcher.Watch("mode", {{Path("server.js"), "server.js"}, {Path("meta.xml"), "meta.xml"}}, strError)) << strError;
	}
	void TearDown() override { EXPECT_EQ(system(("rm -rf '" + m_strRoot + "'").c_str()), 0); }

	std::string Path(const std::string& strName) const { return m_strRoot + "/" + strName; }
	// The stream is a temporary, so the file is written and closed within this statement.
	void Write(const std::string& strName, const std::string& strContent) const { std::ofstream(Path(strName)) << strContent; }

	std::string m_strRoot;
	CResourceWatcher m_Watcher;
};

// One parameterised case: a test name, the file operation to run, and the file the change should
// name.
struct tTouchCase
{
	const char* m_szName;
	std::function<void(const std::string& strRoot)> m_Touch;
	// The file named in the change; null for no change at all.
	const char* m_szChanged;
};

class WatchedTouches : public ResourceWatcherTest, public testing::WithParamInterface<tTouchCase>
{
};

}

TEST_P(WatchedTouches, CountOnlyForNamedFilesOnceSettled)
{
	GetParam().m_Touch(m_strRoot);
	// Poll takes the clock in milliseconds; the touch is seen at 1000 and reported only once
	// SETTLE_MS pass with no further write.
	EXPECT_TRUE(m_Watcher.Poll(1000).empty()) << "not settled yet";
	std::vector<CResourceWatcher::tChange> changes = m_Watcher.Poll(1000 + CResourceWatcher::SETTLE_MS);
	if (!GetParam().m_szChanged)
	{
		EXPECT_TRUE(changes.empty());
		return;
	}
	ASSERT_EQ(changes.size(), 1u);
	EXPECT_EQ(changes[0].m_strKey, "mode");
	EXPECT_EQ(changes[0].m_Files, std::vector<std::string>{GetParam().m_szChanged});
	// Already reported, so a later poll finds nothing.
	EXPECT_TRUE(m_Watcher.Poll(5000).empty()) << "reported once";
}

INSTANTIATE_TEST_SUITE_P(Touches, WatchedTouches,
	testing::Values(tTouchCase{"WrittenInPlace", [](const std::string& r) { std::ofstream(r + "/server.js") << "2"; }, "server.js"},
		tTouchCase{"ReplacedByRename",
			[](const std::string& r) {
				// Written as a hidden swap file and renamed over server.js; the change names the
				// watched file, not the temporary one.
				std::ofstream(r + "/.server.js.swp") << "2";
				rename((r + "/.server.js.swp").c_str(), (r + "/server.js").c_str());
			},
			"server.js"},
		tTouchCase{"Deleted", [](const std::string& r) { unlink((r + "/meta.xml").c_str()); }, "meta.xml"},
		tTouchCase{"UnnamedFileSaved",
			[](const std::string& r) {
				// A save under a name missing from the watch list counts for nothing.
				std::ofstream(r + "/.save.txt.tmp") << "x";
				rename((r + "/.save.txt.tmp").c_str(), (r + "/save.txt").c_str());
			},
			nullptr},
		tTouchCase{"OnlyRead", [](const std::string& r) { std::ifstream(r + "/server.js").get(); }, nullptr}),
	[](const testing::TestParamInfo<tTouchCase>& info) { return std::string(info.param.m_szName); });

TEST_F(ResourceWatcherTest, ABurstIsOneChangeAndEndlessWritesStillSettle)
{
	// Two writes 200 ms apart form one burst: the wait restarts from the later one, and the change
	// lists both files in the order written.
	Write("server.js", "2");
	EXPECT_TRUE(m_Watcher.Poll(1000).empty());
	Write("meta.xml", "<meta/>");
	EXPECT_TRUE(m_Watcher.Poll(1200).empty());
	EXPECT_TRUE(m_Watcher.Poll(1200 + CResourceWatcher::SETTLE_MS - 1).empty()) << "the last write restarts the wait";
	std::vector<CResourceWatcher::tChange> changes = m_Watcher.Poll(1200 + CResourceWatcher::SETTLE_MS);
	ASSERT_EQ(changes.size(), 1u);
	EXPECT_EQ(changes[0].m_Files, (std::vector<std::string>{"server.js", "meta.xml"}));

	uint64_t ullNow = 10000;
	// Writes every 100 ms leave no quiet gap, yet once the clock reaches LONGEST_WAIT_MS past the
	// first of them the change is reported anyway.
	for (; ullNow < 10000 + CResourceWatcher::LONGEST_WAIT_MS; ullNow += 100)
	{
		Write("server.js", std::to_string(ullNow));
		ASSERT_TRUE(m_Watcher.Poll(ullNow).empty());
	}
	Write("server.js", "last");
	EXPECT_EQ(m_Watcher.Poll(ullNow).size(), 1u) << "written without pause, it restarts all the same";
}

TEST_F(ResourceWatcherTest, UnwatchedKeysHearNothingAndFoldersAreBounded)
{
	std::string strError;
	// A second key on the same file shares its folder, so the count stays 1; only keys still
	// watched receive the change.
	ASSERT_TRUE(m_Watcher.Watch("other", {{Path("server.js"), "server.js"}}, strError));
	EXPECT_EQ(m_Watcher.GetFolderCount(), 1u) << "one folder, one watch";
	m_Watcher.Unwatch("mode");
	Write("server.js", "2");
	EXPECT_TRUE(m_Watcher.Poll(1000).empty());
	std::vector<CResourceWatcher::tChange> changes = m_Watcher.Poll(1000 + CResourceWatcher::SETTLE_MS);
	ASSERT_EQ(changes.size(), 1u);
	EXPECT_EQ(changes[0].m_strKey, "other");
	m_Watcher.Unwatch("other");
	EXPECT_EQ(m_Watcher.GetFolderCount(), 0u);

	std::vector<CResourceWatcher::tFile> files;
	// MAX_FOLDERS + 1 folders, one file each, all for one key.
	for (size_t i = 0; i <= CResourceWatcher::MAX_FOLDERS; ++i)
	{
		std::string strFolder = Path("f" + std::to_string(i));
		mkdir(strFolder.c_str(), 0755);
		files.push_back({strFolder + "/a.js", "a.js"});
	}
	EXPECT_FALSE(m_Watcher.Watch("many", files, strError));
	EXPECT_NE(strError.find("at most 256 folders"), std::string::npos) << strError;
	// The failed Watch keeps the folders it took, up to the limit, until that key is unwatched.
	EXPECT_EQ(m_Watcher.GetFolderCount(), CResourceWatcher::MAX_FOLDERS);
	m_Watcher.Unwatch("many");
	EXPECT_EQ(m_Watcher.GetFolderCount(), 0u);
}
