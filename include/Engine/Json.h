// JSON text to script values and back, the same for every script language: json.encode and
// json.decode of the built-in library.
#pragma once

#include <cstddef>
#include <string>

#include "Engine/AstrelArguments.h"

namespace Astrel3D {
namespace Json {

// 16 MiB: the longest text decode reads and encode writes, so neither can hold the frame long.
constexpr size_t MAX_TEXT_BYTES = 16u * 1024 * 1024;

// The value as JSON text: map keys sorted by their bytes, integers as integers, other numbers in
// the shortest form that reads back to the same double (to the same float for 32-bit floats),
// laid out as JavaScript prints numbers. False with the reason in strError for a value that has
// no JSON form (a function, an element, a non-finite number, text that is not UTF-8), one nested
// deeper than SCRIPT_VALUE_MAX_DEPTH, or text longer than MAX_TEXT_BYTES.
bool Encode(const CArgument* pValue, std::string& strText, std::string& strError);

// A new value (the caller's reference) for the text, or null with the reason and its byte offset
// ("... at offset N") in strError. Numbers without fraction or exponent are integers (32-bit, or
// 64-bit when they need it); any other number is a double.
CArgument* Decode(const char* pText, size_t length, std::string& strError);

// A number laid out as Encode writes it (bSingle: the shortest form of the value as a float).
// Non-finite numbers give an empty string.
std::string FormatNumber(double dValue, bool bSingle);

}
}
