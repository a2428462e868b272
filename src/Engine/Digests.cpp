/*
 * Computes message digests through OpenSSL's EVP interface. Each CDigest owns one EVP context,
 * which is set to its algorithm when the object is built, fed by Update with raw bytes or whole
 * streams, and finished by Final or FinalHex. CSHA256 and CMD5Hash only choose the algorithm and
 * the digest size.
 */
#include "Engine/Digests.h"

#include <openssl/evp.h>

#include <vector>

namespace Astrel3D {

CDigest::CDigest(const void* pAlgorithm, size_t size) : m_pContext(EVP_MD_CTX_new()), m_pAlgorithm(pAlgorithm), m_Size(size)
{
	Init();
}

CDigest::~CDigest()
{
	EVP_MD_CTX_free(m_pContext);
}

void CDigest::Init()
{
	EVP_DigestInit_ex(m_pContext, static_cast<const EVP_MD*>(m_pAlgorithm), nullptr);
}

void CDigest::Update(const void* pData, size_t length)
{
	// Zero-length input is skipped, so pData may be null when length is 0.
	if (length)
		EVP_DigestUpdate(m_pContext, pData, length);
}

bool CDigest::Update(Stream* pStream)
{
	if (!pStream)
		return false;
	std::vector<uint8_t> buffer(64 * 1024);
	for (;;)
	{
		size_t n = pStream->Read(buffer.data(), buffer.size());
		// A read of 0 bytes ends the stream and counts as success; data goes in chunks of up to 64
		// KiB.
		if (n == 0)
			return true;
		Update(buffer.data(), n);
	}
}

void CDigest::Final(uint8_t* pDigest)
{
	unsigned int length = 0;
	EVP_DigestFinal_ex(m_pContext, pDigest, &length);
}

std::string CDigest::FinalHex()
{
	uint8_t digest[EVP_MAX_MD_SIZE];
	Final(digest);
	return ToHex(digest, m_Size);
}

CSHA256::CSHA256() : CDigest(EVP_sha256(), DIGEST_SIZE)
{
}

CMD5Hash::CMD5Hash() : CDigest(EVP_md5(), DIGEST_SIZE)
{
}

std::string ToHex(const uint8_t* pData, size_t length, bool bUpperCase)
{
	const char* szDigits = bUpperCase ? "0123456789ABCDEF" : "0123456789abcdef";
	std::string str;
	str.reserve(length * 2);
	for (size_t i = 0; i < length; ++i)
	{
		// The high nibble comes first: byte 0x3C gives "3c", or "3C" in upper case.
		str += szDigits[pData[i] >> 4];
		str += szDigits[pData[i] & 0x0F];
	}
	return str;
}

}
