/*
 * Runs the mounted virtual file system against real folders that are made fresh for each case
 * under a temporary root. Two sibling folders, first and second, are mounted in that order. The
 * cases check which mount a name is read from and how Exists and Open tell files from folders.
 * They also check that Enumerate merges names across mounts, that '..' reaches past a mount while
 * PathEscapes flags it, and that Create builds missing parent folders. SetUp makes the root and
 * both folders, and TearDown deletes the whole root, so nothing one case writes is seen by the
 * next.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "Engine/FileSystem.h"

using namespace Astrel3D;

namespace {

class FileSystemTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp replaces the six X's in place with a unique suffix and creates the folder, so
		// the array must be writable and the resulting path is read back from the same buffer.
		char szTemplate[] = "/tmp/astrel-vfs-XXXXXX";
		ASSERT_NE(mkdtemp(szTemplate), nullptr);
		m_strRoot = szTemplate;
		m_strFirst = m_strRoot + "/first";
		m_strSecond = m_strRoot + "/second";
		mkdir(m_strFirst.c_str(), 0755);
		mkdir(m_strSecond.c_str(), 0755);
	}
	void TearDown() override
	{
		// Single quotes keep the shell from splitting or expanding the root path.
		std::string strCommand = "rm -rf '" + m_strRoot + "'";
		EXPECT_EQ(system(strCommand.c_str()), 0);
	}
	static void Write(const std::string& strPath, const std::string& strText)
	{
		// The temporary ofstream is destroyed at the end of the statement, which flushes and
		// closes the file before the caller goes on.
		std::ofstream(strPath) << strText;
	}
	static std::string ReadAll(Stream* pStream)
	{
		std::string str;
		char buffer[256];
		size_t n;
		// Reads in 256-byte chunks until Read returns zero, which is taken as the end of the
		// stream.
		while ((n = pStream->Read(buffer, sizeof(buffer))) > 0)
			str.append(buffer, n);
		return str;
	}

	std::string m_strRoot, m_strFirst, m_strSecond;
};

// Enumerate callback: pUser is the std::set the caller passed. Each entry is recorded by name with
// a trailing slash for folders, so one set comparison checks both names and kinds.
bool Collect(const CFileMgr::tDirectoryEntry* pEntry, void* pUser)
{
	static_cast<std::set<std::string>*>(pUser)->insert(std::string(pEntry->m_szName) + (pEntry->m_bIsFolder ? "/" : ""));
	return true;
}

}

TEST_F(FileSystemTest, FirstMountWins)
{
	// shared.txt exists in both mounts with different text and only.txt exists only in the second,
	// so the reads show lookup order and the fall-through to later mounts.
	Write(m_strFirst + "/shared.txt", "disk");
	Write(m_strSecond + "/shared.txt", "other");
	Write(m_strSecond + "/only.txt", "second");
	CFileSystem fs;
	fs.Mount(std::make_unique<CMountedPath>(m_strFirst.c_str()));
	fs.Mount(std::make_unique<CMountedPath>(m_strSecond.c_str()));

	Strong<Stream> shared;
	shared.New(fs.Open("/shared.txt", false));
	ASSERT_FALSE(shared.IsNull());
	EXPECT_EQ(ReadAll(shared), "disk");
	Strong<Stream> only;
	// A name without a leading slash resolves the same as one with it.
	only.New(fs.Open("only.txt", false));
	ASSERT_FALSE(only.IsNull());
	EXPECT_EQ(ReadAll(only), "second");
	Strong<Stream> missing;
	missing.New(fs.Open("/missing.txt", false));
	EXPECT_TRUE(missing.IsNull());
}

TEST_F(FileSystemTest, ExistsTellsFilesFromFolders)
{
	mkdir((m_strFirst + "/resources").c_str(), 0755);
	Write(m_strFirst + "/file.txt", "x");
	CFileSystem fs;
	fs.Mount(std::make_unique<CMountedPath>(m_strFirst.c_str()));
	// By these four checks, Exists takes the path, then whether a file counts as a match, then
	// whether a folder does.
	EXPECT_TRUE(fs.Exists("/resources", false, true));
	EXPECT_FALSE(fs.Exists("/resources", true, false));
	EXPECT_TRUE(fs.Exists("file.txt", true, false));
	EXPECT_FALSE(fs.Exists("/file.txt", false, true));
	Strong<Stream> folder;
	// Open on a folder gives a null stream.
	folder.New(fs.Open("/resources", false));
	EXPECT_TRUE(folder.IsNull());
}

TEST_F(FileSystemTest, EnumerateReportsEachNameOnce)
{
	mkdir((m_strFirst + "/resources").c_str(), 0755);
	mkdir((m_strSecond + "/resources").c_str(), 0755);
	// race exists only in the second mount and a.txt exists in both, yet the expected set holds
	// each name once, so later mounts add names without repeating them.
	mkdir((m_strSecond + "/resources/race").c_str(), 0755);
	Write(m_strFirst + "/resources/a.txt", "1");
	Write(m_strSecond + "/resources/a.txt", "2");
	CFileSystem fs;
	fs.Mount(std::make_unique<CMountedPath>(m_strFirst.c_str()));
	fs.Mount(std::make_unique<CMountedPath>(m_strSecond.c_str()));
	std::set<std::string> names;
	EXPECT_TRUE(fs.Enumerate("/resources", &Collect, &names));
	EXPECT_EQ(names, (std::set<std::string>{"a.txt", "race/"}));

	std::set<std::string> none;
	// Enumerating a folder that no mount has still returns true and reports nothing.
	EXPECT_TRUE(fs.Enumerate("/nowhere", &Collect, &none));
	EXPECT_TRUE(none.empty());
}

TEST_F(FileSystemTest, DotDotReachesTheHostAndPathEscapesSpotsIt)
{
	// The operator's own paths (log folder, anticheat files) may lead outside the server's folder.
	Write(m_strRoot + "/secret.txt", "outside");
	CFileSystem fs;
	fs.Mount(std::make_unique<CMountedPath>(m_strFirst.c_str()));
	Strong<Stream> stream;
	// '..' is resolved against the mount's host folder, so this reads the file written in the
	// temporary root, one level above first.
	stream.New(fs.Open("../secret.txt", false));
	ASSERT_FALSE(stream.IsNull());
	EXPECT_EQ(ReadAll(stream), "outside");
	EXPECT_TRUE(fs.Exists("/../secret.txt", true, false));
	// Callers that take paths from scripts and manifests refuse these.
	for (const char* szPath : {"/../secret.txt", "../secret.txt", "a/../../secret.txt", "..\\secret.txt", ".."})
		EXPECT_TRUE(PathEscapes(szPath)) << szPath;
	// Dots that do not form a whole '..' segment, and the empty path, are not flagged.
	for (const char* szPath : {"/a..b/file...txt", "..a", "a/.../b", ""})
		EXPECT_FALSE(PathEscapes(szPath)) << szPath;
}

TEST_F(FileSystemTest, CreateMakesParentFolders)
{
	CFileSystem fs;
	fs.Mount(std::make_unique<CMountedPath>(m_strFirst.c_str()));
	Strong<Stream> stream;
	// None of htdocs, resources or x exists beforehand, so the stat below shows Create made them
	// inside the first mount.
	stream.New(fs.Create("/htdocs/resources/x/file.bin"));
	ASSERT_FALSE(stream.IsNull());
	EXPECT_EQ(stream->Write("abc", 3), 3u);
	// The stream is dropped before stat, which must then find all three bytes in the file.
	stream.SetNull();
	struct stat st;
	ASSERT_EQ(stat((m_strFirst + "/htdocs/resources/x/file.bin").c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 3);
	std::string strResolved;
	// ResolvePath on an empty string gives the host folder of the first mount.
	EXPECT_TRUE(fs.ResolvePath(strResolved));
	EXPECT_EQ(strResolved, m_strFirst);
}
