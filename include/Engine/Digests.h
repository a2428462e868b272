// SHA-256 and MD5 accumulators; the digests come from OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Engine/AstrelStream.h"

struct evp_md_ctx_st;

namespace Astrel3D {

class CDigest
{
public:
	CDigest(const CDigest&) = delete;
	CDigest& operator=(const CDigest&) = delete;
	virtual ~CDigest();

	void Init();
	void Update(const void* pData, size_t length);
	// Feeds a stream's remaining contents; false on a read error.
	bool Update(Stream* pStream);
	// Writes GetSize() bytes; the accumulator must be initialised again before reuse.
	void Final(uint8_t* pDigest);
	size_t GetSize() const { return m_Size; }
	std::string FinalHex();

protected:
	CDigest(const void* pAlgorithm, size_t size);

private:
	evp_md_ctx_st* m_pContext;
	const void* m_pAlgorithm;
	size_t m_Size;
};

class CSHA256 : public CDigest
{
public:
	static constexpr size_t DIGEST_SIZE = 32;
	CSHA256();
};

class CMD5Hash : public CDigest
{
public:
	static constexpr size_t DIGEST_SIZE = 16;
	CMD5Hash();
};

std::string ToHex(const uint8_t* pData, size_t length, bool bUpperCase = false);

}
