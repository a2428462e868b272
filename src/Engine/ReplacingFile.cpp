/*
 * Writes a file by filling a hidden temporary beside the target, then renaming it over the target
 * only when every write, flush, sync and close succeeded. Readers therefore see either the old
 * file or the complete new one. Open creates the temporary, optionally seeded with the target's
 * current bytes. Commit or Discard ends the stream, after which reads, writes and seeks do
 * nothing; an object destroyed without either one commits.
 */
#include "Engine/ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Engine/Context.h"

namespace Astrel3D {

CReplacingFile::CReplacingFile(FILE* pFile, const std::string& strTemporary, const std::string& strTarget)
	: m_pFile(pFile), m_strTemporary(strTemporary), m_strTarget(strTarget)
{
}

CReplacingFile* CReplacingFile::Open(const std::string& strTarget, bool bKeepContent)
{
	// Example: "data/save.cfg" gives the temporary "data/.save.cfg.XXXXXX", and "save.cfg" gives
	// "./.save.cfg.XXXXXX". A path ending in '/' has no name and fails.
	size_t slash = strTarget.find_last_of('/');
	std::string strFolder = slash == std::string::npos ? "." : strTarget.substr(0, slash);
	std::string strName = slash == std::string::npos ? strTarget : strTarget.substr(slash + 1);
	if (strName.empty())
		return nullptr;
	// Hidden, so nothing that lists the folder takes a half-written file for a real one.
	std::vector<char> temporary(strFolder.begin(), strFolder.end());
	std::string strPattern = "/." + strName + ".XXXXXX";
	temporary.insert(temporary.end(), strPattern.begin(), strPattern.end());
	temporary.push_back('\0');
	int fd = mkstemp(temporary.data());
	if (fd < 0)
		return nullptr;
	std::string strTemporary = temporary.data();
	// The file keeps the target's permissions, or the usual ones for a new file.
	struct stat st;
	mode_t mode = stat(strTarget.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
	FILE* pFile = fchmod(fd, mode) == 0 ? fdopen(fd, "w+b") : nullptr;
	if (!pFile)
	{
		close(fd);
		unlink(strTemporary.c_str());
		return nullptr;
	}
	CReplacingFile* pStream = new CReplacingFile(pFile, strTemporary, strTarget);
	if (!bKeepContent)
		return pStream;
	// With bKeepContent, a missing target counts as a failed copy, so Open returns null rather
	// than an empty stream. After a successful copy the file is rewound to the start.
	FILE* pOld = fopen(strTarget.c_str(), "rb");
	bool bCopied = pOld != nullptr;
	char buffer[65536];
	size_t read;
	while (bCopied && (read = fread(buffer, 1, sizeof(buffer), pOld)) > 0)
		bCopied = pStream->Write(buffer, read) == read;
	bCopied = bCopied && !ferror(pOld) && fseek(pFile, 0, SEEK_SET) == 0;
	if (pOld)
		fclose(pOld);
	if (!bCopied)
	{
		pStream->Discard();
		pStream->Release();
		return nullptr;
	}
	return pStream;
}

bool CReplacingFile::WriteWhole(const std::string& strTarget, const void* pData, size_t length)
{
	CReplacingFile* pStream = Open(strTarget, false);
	if (!pStream)
		return false;
	// Zero length skips Write, which commits an empty file.
	bool bWritten = length == 0 || pStream->Write(pData, length) == length;
	if (!bWritten)
		pStream->Discard();
	bool bCommitted = bWritten && pStream->Commit();
	pStream->Release();
	return bCommitted;
}

CReplacingFile::~CReplacingFile()
{
	if (!m_bDone && !Commit() && GGlobal.m_pContext)
		GGlobal.m_pContext->LogWarn("Could not save %s; the file is as it was", CleanLogText(m_strTarget.c_str()).c_str());
}

size_t CReplacingFile::Read(void* pBuffer, size_t count)
{
	return m_bDone ? 0 : fread(pBuffer, 1, count, m_pFile);
}

size_t CReplacingFile::Write(const void* pData, size_t count)
{
	if (m_bDone)
		return 0;
	size_t written = fwrite(pData, 1, count, m_pFile);
	if (written != count)
		m_bFailed = true;
	return written;
}

bool CReplacingFile::Seek(int64_t offset, int whence)
{
	return !m_bDone && fseeko(m_pFile, static_cast<off_t>(offset), whence) == 0;
}

uint64_t CReplacingFile::Tell()
{
	off_t position = m_bDone ? -1 : ftello(m_pFile);
	return position < 0 ? 0 : static_cast<uint64_t>(position);
}

bool CReplacingFile::Commit()
{
	if (m_bDone)
		return false;
	m_bDone = true;
	// Every step checked: a short write, a full disk at the flush or the close, all keep the old file.
	bool bGood = !m_bFailed && fflush(m_pFile) == 0 && fsync(fileno(m_pFile)) == 0;
	bGood = fclose(m_pFile) == 0 && bGood;
	m_pFile = nullptr;
	// The temporary sits in the target's folder, so rename replaces the target in one step on the
	// same file system. On any failure the temporary is removed and the target stays untouched.
	if (bGood && rename(m_strTemporary.c_str(), m_strTarget.c_str()) == 0)
		return true;
	unlink(m_strTemporary.c_str());
	return false;
}

void CReplacingFile::Discard()
{
	if (m_bDone)
		return;
	m_bDone = true;
	fclose(m_pFile);
	m_pFile = nullptr;
	unlink(m_strTemporary.c_str());
}

}
