// bcrypt over Blowfish (versions 2 and 2a), and password checks against stored hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace BCrypt {

extern const uint32_t g_rgBlowfishInitP[18];
extern const uint32_t g_rgBlowfishInitS[4][256];

// Longest hash text: "$2a$" + cost + "$" + 22 salt + 31 hash characters, and a terminator.
constexpr size_t BCRYPT_HASH_SIZE = 64;

// Writes the hash text for the setting ("$2a$10$" and 22 salt characters) into szOutput;
// an invalid setting gives ":". Only the first 72 key bytes count, as in the reference.
void bcrypt(const char* szPassword, const char* szSetting, char szOutput[BCRYPT_HASH_SIZE]);

// The setting text for a cost and 16 salt bytes.
std::string MakeSetting(unsigned uiCost, const uint8_t salt[16], char minor = 'a');

}

namespace Astrel3D {

// The stored text is "b" followed by a bcrypt hash; compared in constant time.
bool VerifyPassword(const char* szPassword, const char* szStored);

}
