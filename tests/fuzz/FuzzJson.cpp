// JSON text read by json.decode: anything either fails with a byte offset inside the text, or
// reads to a value that is written, read again and written to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Engine/Json.h"

using namespace Astrel3D;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	std::string strError;
	Strong<CArgument> pValue;
	pValue.New(Json::Decode(reinterpret_cast<const char*>(pData), size, strError));
	if (pValue.IsNull())
	{
		size_t at = strError.rfind(" at offset ");
		if (at == std::string::npos || strtoull(strError.c_str() + at + 11, nullptr, 10) > size)
			abort();
		return 0;
	}
	std::string strText;
	if (!Json::Encode(pValue, strText, strError))
	{
		// Numbers may grow when written ("1e20" has 21 digits); nothing else may fail.
		if (strError.compare(0, 16, "text longer than") != 0)
			abort();
		return 0;
	}
	Strong<CArgument> pAgain;
	pAgain.New(Json::Decode(strText.data(), strText.size(), strError));
	std::string strAgain;
	if (pAgain.IsNull() || !Json::Encode(pAgain, strAgain, strError) || strAgain != strText)
		abort();
	return 0;
}
