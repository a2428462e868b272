// A file written whole or not at all: the bytes go to a temporary file beside the target, and
// only when every write, the flush and the close have succeeded is it renamed over the target.
// A crash, a kill or a full disk leaves the old file as it was.
#pragma once

#include <string>

#include "Engine/AstrelStream.h"

namespace Astrel3D {

class CReplacingFile : public Stream
{
public:
	// A stream over a new temporary file for the host path; with the target's content first when
	// asked (for changing a file in place). Null when it cannot be made.
	static CReplacingFile* Open(const std::string& strTarget, bool bKeepContent);
	// Writes the bytes as the file's whole content; false, and the old file untouched, on failure.
	static bool WriteWhole(const std::string& strTarget, const void* pData, size_t length);

	~CReplacingFile() override;

	size_t Read(void* pBuffer, size_t count) override;
	size_t Write(const void* pData, size_t count) override;
	bool Seek(int64_t offset, int whence) override;
	uint64_t Tell() override;

	// Puts the file in place now; the destructor does it otherwise. False (and the target
	// untouched) when anything failed on the way.
	bool Commit();

private:
	CReplacingFile(FILE* pFile, const std::string& strTemporary, const std::string& strTarget);
	void Discard();

	FILE* m_pFile;
	std::string m_strTemporary;
	std::string m_strTarget;
	bool m_bFailed = false;
	bool m_bDone = false;
};

}
