// Resource manifests from any bytes, as XML and as chunk containers: the bytes are the resource's
// meta.xml and also every file it may name, so the scripts, maps and files it lists are read too.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Engine/Context.h"
#include "Engine/FileSystem.h"
#include "Scripting/ResourceMgr.h"

using namespace Astrel3D;

namespace {

// Every path below /resources/fuzz holds the input; nothing else exists.
class CInputFiles : public CVirtualFileMgr
{
public:
	Stream* Open(const char* szPath, bool bWrite) override
	{
		if (bWrite || std::strncmp(szPath, "/resources/fuzz/", 16) != 0)
			return nullptr;
		return new CMemoryStream(m_pData, m_Size);
	}
	Stream* Create(const char*) override { return nullptr; }
	bool Exists(const char* szPath, bool bFiles, bool) override { return bFiles && std::strncmp(szPath, "/resources/fuzz/", 16) == 0; }
	bool Enumerate(const char*, CFileMgr::EnumerateCallback, void*) override { return true; }

	const uint8_t* m_pData = nullptr;
	size_t m_Size = 0;
};

// A quiet context whose whole file system is the input.
struct tFixture
{
	tFixture()
	{
		pContext.reset(new Context());
		pContext->Initialise("/dev/null/fuzz-root");
		GGlobal.m_pContext = pContext.get();
		std::unique_ptr<CInputFiles> pOwned(new CInputFiles());
		pFiles = pOwned.get();
		pContext->GetFileSystem()->Mount(std::move(pOwned));
		pManager.reset(new CResourceMgr(pContext.get()));
		pManager->SetHtDocsPath("/dev/null/htdocs");
		pManager->EnsureLoadedResource("fuzz", "/resources/fuzz", "", false);
	}
	std::unique_ptr<Context> pContext;
	CInputFiles* pFiles;
	std::unique_ptr<CResourceMgr> pManager;
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	static tFixture* s_pFixture = new tFixture();
	// Log lines would cost more than the parsing. Publishing under /dev/null fails, writing nothing.
	static bool s_bQuiet = (freopen("/dev/null", "w", stdout) != nullptr);
	(void)s_bQuiet;
	s_pFixture->pFiles->m_pData = pData;
	s_pFixture->pFiles->m_Size = size;
	CResource* pResource = s_pFixture->pManager->FindResourceByName("fuzz");
	// Client-side reading hashes names only; server-side reading checksums and publishes.
	if (pResource->LoadMeta(size % 2 == 0))
	{
		Strong<CUnlimitedStream> pInfo = Adopt(new CUnlimitedStream());
		pResource->WriteClientInfo(pInfo);
		// No engine is registered here: scripts are refused or fail the start, maps load through the manager.
		if (pResource->Start())
			pResource->Stop(false);
	}
	return 0;
}
