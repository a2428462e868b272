/*
 * Computes bcrypt password hashes. A setting string ("$2$" or "$2a$", a two-digit cost from 4 to
 * 31, and a 22-character salt) is parsed, and the Blowfish state is set up from the salt and key.
 * The key and then the salt are mixed in again 2^cost times, after which a fixed 24-byte text is
 * enciphered 64 times. The result is the setting followed by 23 of the ciphertext bytes in
 * bcrypt's base64, and any parse failure writes ":". VerifyPassword accepts a stored hash with a
 * leading 'b', recomputes the hash with the stored setting, and compares all characters of the
 * two.
 */
#include "Engine/BCrypt.h"

#include <cstdio>
#include <cstring>

namespace BCrypt {

namespace {

constexpr int BLF_N = 16;
// bcrypt's key schedule reads at most this many key bytes.
constexpr size_t MAX_KEY_LENGTH = 72;
constexpr size_t SALT_LENGTH = 16;
constexpr int CIPHER_WORDS = 6;

// bcrypt's base64 alphabet, which starts with "./" and so differs from the standard ordering.
// Char64 maps a character to its index here.
const char BASE64_CODE[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

struct BlowfishContext
{
	uint32_t S[4][256];
	uint32_t P[BLF_N + 2];
};

inline uint32_t F(const BlowfishContext& c, uint32_t x)
{
	// The Blowfish round function: the four bytes of x, high byte first, index the four S-boxes,
	// and the results are combined by add, xor, add.
	return ((c.S[0][x >> 24] + c.S[1][(x >> 16) & 0xFF]) ^ c.S[2][(x >> 8) & 0xFF]) + c.S[3][x & 0xFF];
}

void Blowfish_encipher(const BlowfishContext& c, uint32_t* xl, uint32_t* xr)
{
	// Sixteen rounds, two per loop pass, with P[0] applied before and P[17] after. The halves swap
	// on output.
	uint32_t Xl = *xl ^ c.P[0];
	uint32_t Xr = *xr;
	for (int i = 1; i <= BLF_N; i += 2)
	{
		Xr ^= F(c, Xl) ^ c.P[i];
		Xl ^= F(c, Xr) ^ c.P[i + 1];
	}
	*xl = Xr ^ c.P[BLF_N + 1];
	*xr = Xl;
}

// Packs four bytes big-endian, cycling back to the start of the data when it runs out, and leaves
// *pCurrent where the next word begins. For bytes {1, 2} from position 0 it gives 0x01020102 and
// leaves position 2. length must not be 0.
uint32_t StreamToWord(const uint8_t* pData, size_t length, size_t* pCurrent)
{
	uint32_t word = 0;
	size_t j = *pCurrent;
	for (int i = 0; i < 4; ++i, ++j)
	{
		if (j >= length)
			j = 0;
		word = (word << 8) | pData[j];
	}
	*pCurrent = j;
	return word;
}

void Blowfish_initstate(BlowfishContext& c)
{
	std::memcpy(c.P, g_rgBlowfishInitP, sizeof(c.P));
	std::memcpy(c.S, g_rgBlowfishInitS, sizeof(c.S));
}

// The expensive key schedule; with no data it is Blowfish_expand0state.
void Blowfish_expandstate(BlowfishContext& c, const uint8_t* pData, size_t dataLength, const uint8_t* pKey, size_t keyLength)
{
	// The key is XORed into all 18 P words, cycling through the key bytes as often as needed.
	size_t j = 0;
	for (int i = 0; i < BLF_N + 2; ++i)
		c.P[i] ^= StreamToWord(pKey, keyLength, &j);

	j = 0;
	uint32_t datal = 0, datar = 0;
	// A running 64-bit block is enciphered again and again, and each result replaces the next pair
	// of P words and then of S-box entries. When data is given, the next two data words are XORed
	// into the block first. datal, datar and j carry over from P into every S-box.
	for (int i = 0; i < BLF_N + 2; i += 2)
	{
		if (pData)
		{
			datal ^= StreamToWord(pData, dataLength, &j);
			datar ^= StreamToWord(pData, dataLength, &j);
		}
		Blowfish_encipher(c, &datal, &datar);
		c.P[i] = datal;
		c.P[i + 1] = datar;
	}
	for (int box = 0; box < 4; ++box)
	{
		for (int k = 0; k < 256; k += 2)
		{
			if (pData)
			{
				datal ^= StreamToWord(pData, dataLength, &j);
				datar ^= StreamToWord(pData, dataLength, &j);
			}
			Blowfish_encipher(c, &datal, &datar);
			c.S[box][k] = datal;
			c.S[box][k + 1] = datar;
		}
	}
}

void Blowfish_expand0state(BlowfishContext& c, const uint8_t* pKey, size_t keyLength)
{
	Blowfish_expandstate(c, nullptr, 0, pKey, keyLength);
}

int Char64(char c)
{
	// NUL is mapped to -1 on purpose, because strchr would otherwise find the alphabet's own
	// terminator.
	const char* p = c ? std::strchr(BASE64_CODE, c) : nullptr;
	return p ? static_cast<int>(p - BASE64_CODE) : -1;
}

bool DecodeBase64(uint8_t* pOut, size_t length, const char* szText)
{
	size_t n = 0;
	const char* p = szText;
	// Each four characters give three bytes, and decoding stops as soon as length bytes are out.
	// The 16 salt bytes take five full groups plus two characters, 22 in all.
	while (n < length)
	{
		int c1 = Char64(p[0]);
		// A character is read only after the one before it has proved not to be NUL, so decoding
		// never runs past the end of a short string.
		int c2 = c1 < 0 ? -1 : Char64(p[1]);
		if (c1 < 0 || c2 < 0)
			return false;
		pOut[n++] = static_cast<uint8_t>((c1 << 2) | ((c2 & 0x30) >> 4));
		if (n >= length)
			break;
		int c3 = Char64(p[2]);
		if (c3 < 0)
			return false;
		pOut[n++] = static_cast<uint8_t>(((c2 & 0x0F) << 4) | ((c3 & 0x3C) >> 2));
		if (n >= length)
			break;
		int c4 = Char64(p[3]);
		if (c4 < 0)
			return false;
		pOut[n++] = static_cast<uint8_t>(((c3 & 0x03) << 6) | c4);
		p += 4;
	}
	return true;
}

// Unpadded: 16 bytes give 22 characters, and the 23 hash bytes give 31.
std::string EncodeBase64(const uint8_t* pData, size_t length)
{
	std::string out;
	const uint8_t* p = pData;
	const uint8_t* pEnd = pData + length;
	while (p < pEnd)
	{
		unsigned c1 = *p++;
		out += BASE64_CODE[c1 >> 2];
		c1 = (c1 & 0x03) << 4;
		if (p >= pEnd)
		{
			out += BASE64_CODE[c1];
			break;
		}
		unsigned c2 = *p++;
		c1 |= (c2 >> 4) & 0x0F;
		out += BASE64_CODE[c1];
		c1 = (c2 & 0x0F) << 2;
		if (p >= pEnd)
		{
			out += BASE64_CODE[c1];
			break;
		}
		c2 = *p++;
		c1 |= (c2 >> 6) & 0x03;
		out += BASE64_CODE[c1];
		out += BASE64_CODE[c2 & 0x3F];
	}
	return out;
}

void Fail(char szOutput[BCRYPT_HASH_SIZE])
{
	// A valid hash always begins with '$', so ":" can never match one and has a length no stored
	// hash has.
	szOutput[0] = ':';
	szOutput[1] = '\0';
}

}

std::string MakeSetting(unsigned uiCost, const uint8_t salt[16], char minor)
{
	char szPrefix[16];
	// %2.2u pads the cost to two digits, so cost 5 gives "$2a$05$" and, with no minor letter,
	// "$2$05$".
	if (minor)
		snprintf(szPrefix, sizeof(szPrefix), "$2%c$%2.2u$", minor, uiCost);
	else
		snprintf(szPrefix, sizeof(szPrefix), "$2$%2.2u$", uiCost);
	return szPrefix + EncodeBase64(salt, SALT_LENGTH);
}

void bcrypt(const char* szPassword, const char* szSetting, char szOutput[BCRYPT_HASH_SIZE])
{
	// Only version digits '0' to '2' pass here, followed by either '$' or 'a'.
	if (!szPassword || !szSetting || szSetting[0] != '$' || szSetting[1] < '0' || szSetting[1] > '2')
		return Fail(szOutput);
	const char* p = szSetting + 1;
	char minor = 0;
	if (p[1] != '$')
	{
		if (p[1] != 'a')
			return Fail(szOutput);
		minor = 'a';
		++p;
	}
	p += 2;
	if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9' || p[2] != '$')
		return Fail(szOutput);
	// Two decimal digits. The range check below limits the work to between 2^4 and 2^31 rounds.
	unsigned uiCost = static_cast<unsigned>((p[0] - '0') * 10 + (p[1] - '0'));
	if (uiCost < 4 || uiCost > 31)
		return Fail(szOutput);
	p += 3;
	uint8_t salt[SALT_LENGTH];
	// The salt must have at least 22 characters and all of them must be valid; any characters
	// after those 22 are ignored.
	if (std::strlen(p) < 22 || !DecodeBase64(salt, SALT_LENGTH, p))
		return Fail(szOutput);

	// The key length stays full width and stops at 72 bytes: no wrap for long passwords.
	size_t keyLength = std::strlen(szPassword) + (minor ? 1 : 0);
	if (keyLength > MAX_KEY_LENGTH)
		keyLength = MAX_KEY_LENGTH;
	const uint8_t* pKey = reinterpret_cast<const uint8_t*>(szPassword);
	// An empty version-2 key still needs a byte to cycle over.
	static const uint8_t emptyKey[1] = {0};
	if (keyLength == 0)
	{
		pKey = emptyKey;
		keyLength = 1;
	}

	BlowfishContext state;
	Blowfish_initstate(state);
	Blowfish_expandstate(state, salt, SALT_LENGTH, pKey, keyLength);
	// The cost is exponential: cost 10 means 1024 passes, each running the full key schedule
	// twice.
	uint64_t rounds = 1ull << uiCost;
	for (uint64_t k = 0; k < rounds; ++k)
	{
		Blowfish_expand0state(state, pKey, keyLength);
		Blowfish_expand0state(state, salt, SALT_LENGTH);
	}

	// The 24 bytes give six words, which the loop below enciphers as three blocks, 64 times each.
	static const uint8_t text[] = "OrpheanBeholderScryDoubt";
	uint32_t cdata[CIPHER_WORDS];
	size_t j = 0;
	for (int i = 0; i < CIPHER_WORDS; ++i)
		cdata[i] = StreamToWord(text, 4 * CIPHER_WORDS, &j);
	for (int i = 0; i < 64; ++i)
		for (int b = 0; b < CIPHER_WORDS; b += 2)
			Blowfish_encipher(state, &cdata[b], &cdata[b + 1]);

	uint8_t ciphertext[4 * CIPHER_WORDS];
	for (int i = 0; i < CIPHER_WORDS; ++i)
	{
		// Each word is stored big-endian, so the byte order does not depend on the host.
		ciphertext[4 * i + 3] = static_cast<uint8_t>(cdata[i]);
		ciphertext[4 * i + 2] = static_cast<uint8_t>(cdata[i] >> 8);
		ciphertext[4 * i + 1] = static_cast<uint8_t>(cdata[i] >> 16);
		ciphertext[4 * i + 0] = static_cast<uint8_t>(cdata[i] >> 24);
	}
	// Only 23 of the 24 bytes are encoded. A "$2a$" result is 7 + 22 + 31 = 60 characters, and the
	// memcpy copies the terminator too, so the output buffer must hold 61 bytes.
	std::string strResult = MakeSetting(uiCost, salt, minor) + EncodeBase64(ciphertext, 4 * CIPHER_WORDS - 1);
	std::memcpy(szOutput, strResult.c_str(), strResult.size() + 1);
	// Clears the key-derived Blowfish state before it goes out of scope.
	std::memset(&state, 0, sizeof(state));
}

}

namespace Astrel3D {

bool VerifyPassword(const char* szPassword, const char* szStored)
{
	// Stored hashes carry a leading 'b' before the bcrypt string, and it is dropped before
	// comparing.
	if (!szPassword || !szStored || szStored[0] != 'b')
		return false;
	const char* szHash = szStored + 1;
	// "$2$cc$" or "$2a$cc$", cost 4 to 31, at least 22 characters after the cost.
	if (szHash[0] != '$' || szHash[1] < '0' || szHash[1] > '2')
		return false;
	const char* p = szHash + 2;
	if (*p == 'a')
		++p;
	// Unlike bcrypt itself, this check also requires the '$' after an 'a' minor letter.
	if (*p != '$' || p[1] < '0' || p[1] > '9' || p[2] < '0' || p[2] > '9' || p[3] != '$')
		return false;
	int iCost = (p[1] - '0') * 10 + (p[2] - '0');
	if (iCost < 4 || iCost > 31 || std::strlen(p + 4) < 22)
		return false;

	char szComputed[BCrypt::BCRYPT_HASH_SIZE];
	BCrypt::bcrypt(szPassword, szHash, szComputed);
	size_t computedLength = std::strlen(szComputed);
	size_t storedLength = std::strlen(szHash);
	// A stored string that is longer, for example with extra characters after the salt, never
	// matches.
	if (computedLength != storedLength)
		return false;
	// Every position is compared, so the time does not tell where they differ.
	unsigned char difference = 0;
	for (size_t i = 0; i < storedLength; ++i)
		difference |= static_cast<unsigned char>(szComputed[i] ^ szHash[i]);
	return difference == 0;
}

}
