/*
 * Stores a password as a salted bcrypt record: Set draws a 16-byte random salt, builds the setting
 * for the given cost, hashes the password and keeps the result behind a leading "b". Verify checks
 * a candidate against that stored record.
 */
#include "Engine/SecurePassword.h"

#include <sys/random.h>

#include <openssl/rand.h>

#include "Engine/BCrypt.h"

namespace Astrel3D {

static bool RandomBytes(uint8_t* pOut, size_t length)
{
	// OpenSSL's generator is tried first, and the kernel's getrandom only when it fails.
	if (RAND_bytes(pOut, static_cast<int>(length)) == 1)
		return true;
	// A predictable salt would help whoever steals the hash; only the kernel's source will do instead.
	return getrandom(pOut, length, 0) == static_cast<ssize_t>(length);
}

bool CSecurePassword::Set(const char* szPassword, unsigned uiCost)
{
	m_strRecord.clear();
	// A null or empty password clears the record and still reports success.
	if (!szPassword || !*szPassword)
		return true;
	uint8_t salt[16];
	if (!RandomBytes(salt, sizeof(salt)))
		return false;
	std::string strSetting = BCrypt::MakeSetting(uiCost, salt);
	char szHash[BCrypt::BCRYPT_HASH_SIZE];
	BCrypt::bcrypt(szPassword, strSetting.c_str(), szHash);
	// A result that does not start with '$' counts as a failed hash, and the record stays empty.
	if (szHash[0] != '$')
		return false;
	m_strRecord = std::string("b") + szHash;
	return true;
}

bool CSecurePassword::Verify(const char* szPassword) const
{
	return IsSet() && VerifyPassword(szPassword, m_strRecord.c_str());
}

}
