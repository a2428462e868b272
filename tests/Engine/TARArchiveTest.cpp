/*
 * Builds tar archives in memory byte by byte and checks how CTARArchive reads them: ustar and GNU
 * headers, the ustar name prefix, links, folders, case rules, checksum and truncation failures,
 * and an oversized size field. AddMember writes one header plus padded data, and Finish adds the
 * closing zero blocks. Each archive is then read from a CMemoryStream and queried through Open,
 * Exists and Enumerate. The last test mounts a disk folder and an archive together in one
 * CFileSystem.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Engine/TARArchive.h"

using namespace Astrel3D;

namespace {

enum eMagic
{
	MAGIC_USTAR,
	MAGIC_GNU,
};

// One member: a header block and its data padded to 512 bytes.
void AddMember(std::vector<uint8_t>& tar, const std::string& strName, const std::string& strData, char type = '0',
	eMagic magic = MAGIC_USTAR, const std::string& strPrefix = "")
{
	uint8_t header[512] = {};
	// The name field sits at offset 0 and is cut at its 100 bytes.
	std::memcpy(header, strName.data(), std::min<size_t>(strName.size(), 100));
	std::memcpy(header + 100, "0000644", 7);
	// Size and modification time are written as 11 octal digits plus a NUL in their 12-byte
	// fields; every member gets the same time, 1234567.
	snprintf(reinterpret_cast<char*>(header + 124), 12, "%011o", static_cast<unsigned>(strData.size()));
	snprintf(reinterpret_cast<char*>(header + 136), 12, "%011o", 1234567u);
	header[156] = static_cast<uint8_t>(type);
	if (magic == MAGIC_USTAR)
	{
		// The ustar magic and version; for this form, the text at offset 345 is the prefix joined
		// in front of the name.
		std::memcpy(header + 257, "ustar\0" "00", 8);
		std::memcpy(header + 345, strPrefix.data(), strPrefix.size());
	}
	else
	{
		std::memcpy(header + 257, "ustar  \0", 8);
		// GNU headers keep other fields where ustar has its prefix.
		std::memcpy(header + 345, "junk", 4);
	}
	// The checksum is the byte sum of the header with its own 8-byte field counted as spaces. It
	// is then written as six octal digits and a NUL, which leaves the last space in place.
	std::memset(header + 148, ' ', 8);
	unsigned sum = 0;
	for (uint8_t c : header)
		sum += c;
	snprintf(reinterpret_cast<char*>(header + 148), 8, "%06o", sum);
	tar.insert(tar.end(), header, header + 512);
	tar.insert(tar.end(), strData.begin(), strData.end());
	// Rounds up to the next 512 boundary; for example, 700 data bytes after a 512-byte header give
	// 1212, which rounds up to 1536.
	tar.resize((tar.size() + 511) / 512 * 512, 0);
}

void Finish(std::vector<uint8_t>& tar)
{
	// Two zero blocks mark the end of the archive.
	tar.resize(tar.size() + 1024, 0);
}

std::string ReadAll(Stream* pStream)
{
	std::string str;
	char buffer[256];
	size_t n;
	// Reads in 256-byte chunks until Read returns 0.
	while ((n = pStream->Read(buffer, sizeof(buffer))) > 0)
		str.append(buffer, n);
	return str;
}

std::string OpenText(CVirtualFileMgr& source, const char* szPath)
{
	Strong<Stream> stream;
	stream.New(source.Open(szPath, false));
	// A null result from Open shows up as marker text, so a missing file compares like any other
	// string.
	return stream.IsNull() ? std::string("<missing>") : ReadAll(stream);
}

bool Collect(const CFileMgr::tDirectoryEntry* pEntry, void* pUser)
{
	// Adds each listed name to the set passed in pUser.
	static_cast<std::set<std::string>*>(pUser)->insert(pEntry->m_szName);
	return true;
}

}

TEST(TARArchive, BothHeaderForms)
{
	std::vector<uint8_t> tar;
	// Stored as a/b/c.txt through the ustar prefix.
	AddMember(tar, "c.txt", "prefixed", '0', MAGIC_USTAR, "a/b");
	// With the GNU magic, the junk at offset 345 is not taken as a prefix, so the name stays
	// gnu/file.txt.
	AddMember(tar, "gnu/file.txt", "gnu data", '0', MAGIC_GNU);
	// The leading ./ is dropped and an empty type byte counts as a regular file; 700 bytes span
	// two data blocks.
	AddMember(tar, "./dot/x.txt", std::string(700, 'x'), '\0');
	AddMember(tar, "folder/", "", '5');
	// A link member: it does not open and is not listed.
	AddMember(tar, "link", "", '2');
	Finish(tar);
	Strong<Stream> stream = Adopt<Stream>(new CMemoryStream(tar.data(), tar.size()));
	CTARArchive archive;
	ASSERT_TRUE(archive.Read(stream));
	EXPECT_EQ(archive.GetEntryCount(), 4u);
	EXPECT_EQ(OpenText(archive, "/a/b/c.txt"), "prefixed");
	// The leading slash is optional in lookups.
	EXPECT_EQ(OpenText(archive, "gnu/file.txt"), "gnu data");
	EXPECT_EQ(OpenText(archive, "/dot/x.txt"), std::string(700, 'x'));
	// Entry 0 is the first member and carries the time AddMember wrote.
	EXPECT_EQ(archive.GetEntry(0).m_ModifiedTime, 1234567u);
	EXPECT_EQ(OpenText(archive, "/link"), "<missing>");
	// Folders exist but do not open; archives never write.
	EXPECT_EQ(OpenText(archive, "/a/b"), "<missing>");
	// a/b exists only as a folder implied by the prefix, although no member declares it.
	EXPECT_TRUE(archive.Exists("/a/b", false, true));
	EXPECT_FALSE(archive.Exists("/a/b", true, false));
	EXPECT_TRUE(archive.Exists("/folder", false, true));
	EXPECT_EQ(archive.Open("/a/b/c.txt", true), nullptr);
	EXPECT_EQ(archive.Create("/new.txt"), nullptr);
	// Names compare exactly by default.
	EXPECT_EQ(OpenText(archive, "/A/B/C.TXT"), "<missing>");
	std::set<std::string> names;
	archive.Enumerate("/", &Collect, &names);
	// Enumerating the root lists only top-level names, including folders implied by member paths.
	EXPECT_EQ(names, (std::set<std::string>{"a", "gnu", "dot", "folder"}));
}

TEST(TARArchive, CaseInsensitiveArchive)
{
	std::vector<uint8_t> tar;
	AddMember(tar, "Data/File.TXT", "yes");
	Finish(tar);
	Strong<Stream> stream = Adopt<Stream>(new CMemoryStream(tar.data(), tar.size()));
	// Constructed with false, lookups ignore case, so the stored mixed-case name matches a
	// lower-case path.
	CTARArchive archive(false);
	ASSERT_TRUE(archive.Read(stream));
	EXPECT_EQ(OpenText(archive, "/data/file.txt"), "yes");
}

TEST(TARArchive, CorruptedChecksumRejectsWhole)
{
	std::vector<uint8_t> tar;
	AddMember(tar, "one.txt", "1");
	AddMember(tar, "two.txt", "2");
	Finish(tar);
	// This is byte 10 of the second header, which starts at 1024 after the first member's header
	// and data block, so that header's checksum no longer matches.
	tar[512 + 512 + 10] ^= 0x01;
	Strong<Stream> stream = Adopt<Stream>(new CMemoryStream(tar.data(), tar.size()));
	CTARArchive archive;
	EXPECT_FALSE(archive.Read(stream));
	// When Read fails, no members are kept, not even the valid first one.
	EXPECT_EQ(OpenText(archive, "/one.txt"), "<missing>");
}

TEST(TARArchive, TruncationKeepsEarlierMembers)
{
	std::vector<uint8_t> tar;
	AddMember(tar, "one.txt", "1");
	AddMember(tar, "two.txt", std::string(2000, '2'));
	// Keeps the first member's 1024 bytes, the second header, and 100 of its 2000 data bytes.
	tar.resize(1024 + 512 + 100);
	Strong<Stream> stream = Adopt<Stream>(new CMemoryStream(tar.data(), tar.size()));
	CTARArchive archive;
	// Read still succeeds and keeps only the members whose data is whole.
	ASSERT_TRUE(archive.Read(stream));
	EXPECT_EQ(OpenText(archive, "/one.txt"), "1");
	EXPECT_EQ(OpenText(archive, "/two.txt"), "<missing>");
}

TEST(TARArchive, HugeSizeFieldDoesNotEscape)
{
	std::vector<uint8_t> tar;
	AddMember(tar, "big.bin", "tiny");
	// Claim an enormous size in the header and fix the checksum.
	std::memcpy(&tar[124], "77777777777", 11);
	// Recomputes the checksum as AddMember does, so only the size is wrong: 77777777777 octal is
	// 8589934591 bytes, far past the stream's end.
	std::memset(&tar[148], ' ', 8);
	unsigned sum = 0;
	for (size_t i = 0; i < 512; ++i)
		sum += tar[i];
	snprintf(reinterpret_cast<char*>(&tar[148]), 8, "%06o", sum);
	Finish(tar);
	Strong<Stream> stream = Adopt<Stream>(new CMemoryStream(tar.data(), tar.size()));
	CTARArchive archive;
	// Read's result is not checked; the test needs only that no entry reaches past the end of the
	// stream.
	archive.Read(stream);
	EXPECT_EQ(OpenText(archive, "/big.bin"), "<missing>");
}

TEST(TARArchive, DiskShadowsArchive)
{
	char szTemplate[] = "/tmp/astrel-tar-XXXXXX";
	ASSERT_NE(mkdtemp(szTemplate), nullptr);
	std::string strRoot = szTemplate;
	// The disk copy of both.txt holds different text from the archive's copy.
	std::ofstream(strRoot + "/both.txt") << "disk";

	std::vector<uint8_t> tar;
	AddMember(tar, "both.txt", "archive");
	AddMember(tar, "only.txt", "archive only");
	Finish(tar);
	auto pArchive = std::make_unique<CTARArchive>();
	Strong<Stream> stream = Adopt<Stream>(new CMemoryStream(tar.data(), tar.size()));
	ASSERT_TRUE(pArchive->Read(stream));

	CFileSystem fs;
	// The disk folder is mounted before the archive, and with that order its both.txt is the one
	// that opens.
	fs.Mount(std::make_unique<CMountedPath>(strRoot.c_str()));
	fs.Mount(std::move(pArchive));
	EXPECT_EQ(OpenText(fs, "/both.txt"), "disk");
	// only.txt comes from the archive, since the disk has no such file.
	EXPECT_EQ(OpenText(fs, "only.txt"), "archive only");
	std::set<std::string> names;
	fs.Enumerate("/", &Collect, &names);
	// The listing merges the names from both mounts.
	EXPECT_EQ(names, (std::set<std::string>{"both.txt", "only.txt"}));
	// Removes the temporary folder that mkdtemp made.
	EXPECT_EQ(system(("rm -rf '" + strRoot + "'").c_str()), 0);
}
