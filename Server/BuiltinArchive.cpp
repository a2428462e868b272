/*
 * Mounts a TAR archive that is linked into the program as a byte array into the context's file
 * system. Returns false for a missing context or file system, or for an archive that cannot be
 * read.
 */
#include "Server/BuiltinArchive.h"

#include <cstdint>

#include "Engine/FileSystem.h"
#include "Engine/TARArchive.h"

extern "C" const unsigned char g_BuiltinArchive[];
extern "C" const uint64_t g_BuiltinArchiveSize;

using namespace Astrel3D;

bool LoadTARArchive(Context* pContext)
{
	CFileSystem* pFileSystem = pContext ? pContext->GetFileSystem() : nullptr;
	if (!pFileSystem)
		return false;
	Strong<Stream> pStream = Adopt<Stream>(new CMemoryStream(g_BuiltinArchive, static_cast<size_t>(g_BuiltinArchiveSize)));
	std::unique_ptr<CTARArchive> pArchive(new CTARArchive());
	if (!pArchive->Read(pStream))
		return false;
	pFileSystem->Mount(std::move(pArchive));
	return true;
}
