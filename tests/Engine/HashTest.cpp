/*
 * Checks the hashing helpers against fixed expected outputs. For CRC-32 this means a check input,
 * case-blind name keys and the stop at a zero byte. SHA-256 and MD5 are checked on short texts and
 * a long memory stream, and bcrypt against fixed vectors and against the system crypt_r on random
 * input. The password record that VerifyPassword and CSecurePassword use is a 'b' followed by the
 * 60-character bcrypt hash. BCryptOf, Sha256 and Md5 wrap each hash into one call that returns
 * text.
 */
#include <gtest/gtest.h>

#include <crypt.h>

#include <cstring>
#include <random>
#include <string>

#include "Engine/BCrypt.h"
#include "Engine/CRC32Hash.h"
#include "Engine/Digests.h"
#include "Engine/SecurePassword.h"

using namespace Astrel3D;

namespace {

std::string BCryptOf(const std::string& strPassword, const std::string& strSetting)
{
	// bcrypt writes a zero-terminated result into szOut, or ":" when the setting is bad, so
	// BCRYPT_HASH_SIZE must leave room for the whole hash and its terminator.
	char szOut[BCrypt::BCRYPT_HASH_SIZE];
	BCrypt::bcrypt(strPassword.c_str(), strSetting.c_str(), szOut);
	return szOut;
}

std::string Sha256(const std::string& strText)
{
	CSHA256 hash;
	hash.Update(strText.data(), strText.size());
	return hash.FinalHex();
}

std::string Md5(const std::string& strText)
{
	CMD5Hash hash;
	hash.Update(strText.data(), strText.size());
	return hash.FinalHex();
}

}

TEST(Hash, CRC32CheckValues)
{
	CRC32Hash empty;
	// Get returns the running register before the final complement, so the results are compared
	// after ~; with no input the register is all ones.
	EXPECT_EQ(~empty.Get(), 0u);
	CRC32Hash digits;
	digits.Add("123456789", 9);
	EXPECT_EQ(~digits.Get(), 0xCBF43926u);
	EXPECT_EQ(CRC32Hash::NameKey("ABC"), CRC32Hash::NameKey("abc"));
	EXPECT_NE(CRC32Hash::NameKey("abc"), CRC32Hash::NameKey("abd"));
	// Feeding stops at a zero byte.
	CRC32Hash cut;
	// The literal is split so that \0 is not read together with the following 4 as one octal
	// escape. All 7 bytes are passed, but the hash equals that of "123" alone.
	cut.AddUTF8String("123\0" "456", 7, false);
	CRC32Hash plain;
	plain.Add("123", 3);
	EXPECT_EQ(cut.Get(), plain.Get());
}

TEST(Hash, SHA256Vectors)
{
	EXPECT_EQ(Sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
	EXPECT_EQ(Sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
	EXPECT_EQ(Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
		"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Hash, MD5Vectors)
{
	EXPECT_EQ(Md5(""), "d41d8cd98f00b204e9800998ecf8427e");
	EXPECT_EQ(Md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
	EXPECT_EQ(Md5("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(Hash, DigestOfStream)
{
	std::string strData(200000, 'q');
	// The digest fed from a stream must match the one taken over the same 200000 bytes in a single
	// Update.
	Strong<Stream> stream = Adopt<Stream>(new CMemoryStream(strData.data(), strData.size()));
	CMD5Hash streamed;
	EXPECT_TRUE(streamed.Update(stream));
	EXPECT_EQ(streamed.FinalHex(), Md5(strData));
}

struct BCryptVector
{
	const char* m_szPassword;
	const char* m_szHash;
};

// Each pair is checked twice: hashing the password with the full hash as setting must reproduce
// that hash, and VerifyPassword must accept the record with 'b' in front.
class BCryptPublished : public testing::TestWithParam<BCryptVector>
{
};

TEST_P(BCryptPublished, Matches)
{
	EXPECT_EQ(BCryptOf(GetParam().m_szPassword, GetParam().m_szHash), GetParam().m_szHash);
	EXPECT_TRUE(VerifyPassword(GetParam().m_szPassword, (std::string("b") + GetParam().m_szHash).c_str()));
}

INSTANTIATE_TEST_SUITE_P(Vectors, BCryptPublished, testing::Values(
	BCryptVector{"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
	BCryptVector{"U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"},
	BCryptVector{"U*U*U", "$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a"},
	BCryptVector{"", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"},
	BCryptVector{"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 are ignored",
		"$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui"}));

TEST(BCrypt, AgreesWithSystemCrypt)
{
	// A fixed seed keeps the twelve passwords and salts the same on every run.
	std::mt19937 random(1234);
	crypt_data data;
	std::memset(&data, 0, sizeof(data));
	for (int i = 0; i < 12; ++i)
	{
		std::string strPassword;
		size_t length = random() % 90;
		for (size_t k = 0; k < length; ++k)
			strPassword += static_cast<char>(1 + random() % 255);
		uint8_t salt[16];
		for (uint8_t& b : salt)
			b = static_cast<uint8_t>(random());
		// Cost 4 with the 16 random salt bytes makes a setting that crypt_r also accepts, so the
		// system library serves as the reference.
		std::string strSetting = BCrypt::MakeSetting(4, salt);
		const char* szExpected = crypt_r(strPassword.c_str(), strSetting.c_str(), &data);
		ASSERT_NE(szExpected, nullptr);
		EXPECT_EQ(BCryptOf(strPassword, strSetting), szExpected) << "password length " << length;
	}
}

TEST(BCrypt, LongPasswordsKeepSeventyTwoBytes)
{
	const std::string strSalt = "$2a$04$abcdefghijklmnopqrstuu";
	std::string strBase(72, 'k');
	// Bytes past the 72nd do not change the hash.
	EXPECT_EQ(BCryptOf(strBase, strSalt), BCryptOf(strBase + "tail", strSalt));
	// 255 and 256 bytes must not collapse to their first byte.
	EXPECT_NE(BCryptOf(std::string(255, 'a'), strSalt), BCryptOf("a", strSalt));
	EXPECT_NE(BCryptOf(std::string(256, 'a'), strSalt), BCryptOf("", strSalt));
	// Past 72 bytes versions 2 and 2a read the same key bytes.
	std::string strV2 = BCryptOf(strBase, "$2$04$abcdefghijklmnopqrstuu");
	std::string strV2a = BCryptOf(strBase, strSalt);
	ASSERT_EQ(strV2.rfind("$2$04$", 0), 0u);
	// '$2$' is one character shorter than '$2a$', so substr(6) and substr(7) both start at the
	// salt, just after the cost and its '$'.
	EXPECT_EQ(strV2.substr(6), strV2a.substr(7));
	// Below 72 they differ: 2a includes the terminating zero.
	EXPECT_NE(BCryptOf("short", "$2$04$abcdefghijklmnopqrstuu").substr(6), BCryptOf("short", strSalt).substr(7));
}

TEST(BCrypt, BadSettingsGiveColon)
{
	// Each setting breaks one rule: empty, a bare '$', an unknown or rejected version ('3a',
	// '2b'), a cost of 32 or 3, no '$' after the cost, a salt too short, a '!' outside the salt
	// alphabet, or no leading '$'.
	for (const char* szSetting : {"", "$", "$3a$05$CCCCCCCCCCCCCCCCCCCCC.", "$2b$05$CCCCCCCCCCCCCCCCCCCCC.",
			 "$2a$32$CCCCCCCCCCCCCCCCCCCCC.", "$2a$03$CCCCCCCCCCCCCCCCCCCCC.", "$2a$05CCCCCCCCCCCCCCCCCCCCCC.",
			 "$2a$05$CCCCCCCCCCCCCCCCCCCC", "$2a$05$CCCCCCCCCC!CCCCCCCCCC.", "2a$05$CCCCCCCCCCCCCCCCCCCCC."})
		EXPECT_EQ(BCryptOf("pw", szSetting), ":") << szSetting;
}

TEST(BCrypt, VerifyPasswordRules)
{
	const std::string strHash = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
	EXPECT_TRUE(VerifyPassword("U*U", ("b" + strHash).c_str()));
	EXPECT_FALSE(VerifyPassword("U*V", ("b" + strHash).c_str()));
	// Without the leading b, or stored in clear: refused.
	EXPECT_FALSE(VerifyPassword("U*U", strHash.c_str()));
	EXPECT_FALSE(VerifyPassword("U*U", "U*U"));
	// A record with cost 3 is refused, as are one whose last character is cut off and a null
	// record.
	EXPECT_FALSE(VerifyPassword("U*U", "b$2a$03$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
	EXPECT_FALSE(VerifyPassword("U*U", ("b" + strHash.substr(0, strHash.size() - 1)).c_str()));
	EXPECT_FALSE(VerifyPassword("U*U", nullptr));
}

TEST(SecurePassword, StoresOnlyTheHash)
{
	CSecurePassword password;
	EXPECT_FALSE(password.IsSet());
	ASSERT_TRUE(password.Set("hunter2", 4));
	EXPECT_TRUE(password.IsSet());
	// The record is 'b' plus the 60-character hash, and the cost given to Set appears in it.
	EXPECT_EQ(password.GetRecord().rfind("b$2a$04$", 0), 0u);
	EXPECT_EQ(password.GetRecord().find("hunter2"), std::string::npos);
	EXPECT_EQ(password.GetRecord().size(), 1u + 60u);
	EXPECT_TRUE(password.Verify("hunter2"));
	EXPECT_FALSE(password.Verify("hunter3"));
	CSecurePassword other;
	other.Set("hunter2", 4);
	// Two records of the same password and cost differ, so each Set must draw its own salt.
	EXPECT_NE(other.GetRecord(), password.GetRecord()) << "salts must differ";
	// Setting the empty password succeeds but clears the record, after which nothing verifies, not
	// even the empty string.
	ASSERT_TRUE(password.Set(""));
	EXPECT_FALSE(password.IsSet());
	EXPECT_FALSE(password.Verify(""));
}
