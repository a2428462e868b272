/*
 * Native functions for scripts: math, string formatting and string helpers, clock, date and
 * environment access, and optional file and process access. Each one is registered into the
 * machine's root table through RegisterNative. Every native gets its arguments as an array whose
 * slot 0 is this, so script parameters start at index 1. A native reports failure by returning the
 * false that vm.Fail gives. FormatString is the printf-like engine shared by format and printf,
 * and the small helpers check and convert arguments for the rest. RegisterMathLib gives each
 * machine its own random state, which srand and rand capture.
 */
#include "Squirrel/SqStdLib.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace Squirrel {

namespace {

using Args = const SqValue*;

// Widens an Integer or Float value to double in out. Any other type fails through vm.Fail, and
// that false is returned so callers can pass it straight back.
bool Number(SqVM& vm, const SqValue& v, double& out)
{
	if (v.m_Type == SqType::Integer)
		out = static_cast<double>(v.u.i);
	else if (v.m_Type == SqType::Float)
		out = static_cast<double>(v.u.f);
	else
		return vm.Fail(std::string("expected a number, got '") + TypeName(v.m_Type) + "'");
	return true;
}

// Registers szName as a one-parameter native. iCount counts this, so it must be exactly 2. The
// argument at pArgs[1] is widened to double and pfn is applied to it. The result is then narrowed
// to a Float, so it keeps only float precision.
void MathFunction(SqVM& vm, SqTable* pRoot, const char* szName, double (*pfn)(double))
{
	vm.RegisterNative(pRoot, szName, [pfn](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		double x;
		if (iCount != 2)
			return v.Fail("wrong number of parameters");
		if (!Number(v, pArgs[1], x))
			return false;
		result = SqValue::Float(static_cast<float>(pfn(x)));
		return true;
	});
}

// The text of a value that is already known to be a string. Every caller checks the type first,
// through WantString or FormatString's callers.
const std::string& Text(const SqValue& v)
{
	return v.As<SqString>()->m_strText;
}

// The escaped form of one byte into szOut (up to four bytes and a terminator); its length.
size_t Escape(char c, char* szOut)
{
	const char* szNamed = nullptr;
	switch (c)
	{
	case '\a': szNamed = "\\a"; break;
	case '\b': szNamed = "\\b"; break;
	case '\t': szNamed = "\\t"; break;
	case '\n': szNamed = "\\n"; break;
	case '\v': szNamed = "\\v"; break;
	case '\f': szNamed = "\\f"; break;
	case '\r': szNamed = "\\r"; break;
	case '\\': szNamed = "\\\\"; break;
	case '"': szNamed = "\\\""; break;
	case '\'': szNamed = "\\'"; break;
	case '\0': szNamed = "\\0"; break;
	default: break;
	}
	if (szNamed)
	{
		// Copies the two escape characters and the terminator. The length reported leaves the
		// terminator out.
		std::memcpy(szOut, szNamed, 3);
		return 2;
	}
	// Other control bytes, and all bytes from 0x7F up, become a backslash, an x and two lowercase
	// hex digits. Byte 0x01 gives four characters.
	if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
		return static_cast<size_t>(snprintf(szOut, 8, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c))));
	// A printable byte is copied as it is, with length 1.
	szOut[0] = c;
	szOut[1] = '\0';
	return 1;
}

// Checks that argument iIndex exists (iCount counts this at 0) and is a string. For example, split
// called with iCount 2 fails at index 2. The message names the index as the native sees it.
bool WantString(SqVM& vm, Args pArgs, int iCount, int iIndex)
{
	if (iCount <= iIndex || pArgs[iIndex].m_Type != SqType::String)
		return vm.Fail("parameter " + std::to_string(iIndex) + " must be a string");
	return true;
}

}

// Builds strOut from the format string at pArgs[0] and the values after it. Literal text is
// copied, %% becomes %, and every other % spec goes to snprintf with a length modifier fitted to
// the value. Each value is used once, in order. Running out of values fails, and extra values are
// ignored. A bad spec or a wrong type returns false with vm.Fail's message.
bool FormatString(SqVM& vm, const SqValue* pArgs, int iCount, std::string& strOut)
{
	// The text grows with each value: it stays within a string's size and the memory left.
	auto room = [&](size_t more) {
		// The size limit is checked first. Then SqHeap::EnsureRoom is asked for the whole new size
		// before anything is appended.
		if (strOut.size() + more > SqVM::MAX_STRING)
			return vm.Fail("string too long");
		SqHeap::EnsureRoom(strOut.size() + more);
		return true;
	};
	// pArgs[0] is the format string, the values follow.
	const std::string& strFormat = Text(pArgs[0]);
	int iNext = 1;
	strOut.clear();
	for (size_t i = 0; i < strFormat.size(); ++i)
	{
		char c = strFormat[i];
		if (c != '%')
		{
			strOut += c;
			continue;
		}
		// %% writes one % and uses no value. The index skips the second %.
		if (i + 1 < strFormat.size() && strFormat[i + 1] == '%')
		{
			strOut += '%';
			++i;
			continue;
		}
		std::string strSpec = "%";
		size_t j = i + 1;
		// The flag characters -, +, space, # and 0 are copied in any order and any number.
		while (j < strFormat.size() && std::string("-+ #0").find(strFormat[j]) != std::string::npos)
			strSpec += strFormat[j++];
		int iWidth = 0, iPrecision = 0;
		while (j < strFormat.size() && std::isdigit(static_cast<unsigned char>(strFormat[j])))
		{
			// Width digits accumulate in decimal, so "%12d" gives 12. The limit is tested after
			// each digit, so 1001 fails as soon as its fourth digit is read.
			iWidth = iWidth * 10 + (strFormat[j] - '0');
			if (iWidth > 1000)
				return vm.Fail("width or precision too long");
			strSpec += strFormat[j++];
		}
		if (j < strFormat.size() && strFormat[j] == '.')
		{
			strSpec += strFormat[j++];
			while (j < strFormat.size() && std::isdigit(static_cast<unsigned char>(strFormat[j])))
			{
				iPrecision = iPrecision * 10 + (strFormat[j] - '0');
				if (iPrecision > 1000)
					return vm.Fail("width or precision too long");
				strSpec += strFormat[j++];
			}
		}
		// A spec that runs to the end of the string, such as "abc%5", has no conversion letter.
		if (j >= strFormat.size())
			return vm.Fail("invalid format");
		char conversion = strFormat[j];
		// i now points at the conversion letter, so the loop's increment moves past it.
		i = j;
		if (iNext >= iCount)
			return vm.Fail("not enough parameters for the given format string");
		const SqValue& value = pArgs[iNext++];
		// The piece buffer starts at width plus precision plus 512 bytes. The float and string
		// cases enlarge it when their output needs more.
		std::string strPiece(static_cast<size_t>(iWidth + iPrecision + 512), '\0');
		int iWritten;
		switch (conversion)
		{
		case 'd':
		case 'i':
		case 'x':
		case 'X':
		case 'o':
		case 'u':
		case 'c':
		{
			int64_t llValue;
			if (value.m_Type == SqType::Integer)
				llValue = value.u.i;
			else if (value.m_Type == SqType::Float)
				llValue = SqFloatToInteger(value.u.f);
			else
				return vm.Fail("integer expected for the specified format");
			// %c takes the low byte of the integer, so 321 prints 'A' (321 & 0xFF is 65). The
			// other integer conversions get the ll modifier, so the 64-bit value passes as long
			// long: "%5x" becomes "%5llx". A float value is first converted by SqFloatToInteger.
			if (conversion == 'c')
				iWritten = snprintf(&strPiece[0], strPiece.size(), (strSpec + "c").c_str(), static_cast<int>(static_cast<unsigned char>(llValue)));
			else
				iWritten = snprintf(&strPiece[0], strPiece.size(), (strSpec + "ll" + conversion).c_str(), static_cast<long long>(llValue));
			break;
		}
		case 'f':
		case 'F':
		case 'e':
		case 'E':
		case 'g':
		case 'G':
		{
			double dValue;
			if (!value.IsNumber())
				return vm.Fail("float expected for the specified format");
			// An integer value is widened to double. A float value keeps its float precision.
			dValue = value.m_Type == SqType::Integer ? static_cast<double>(value.u.i) : static_cast<double>(value.u.f);
			// %f of a huge number is long: the piece grows to fit.
			std::string strSpecFull = strSpec + conversion;
			// A measuring call with a null buffer returns the full length the output needs. The
			// buffer grows to that length plus a terminator before the real write.
			iWritten = snprintf(nullptr, 0, strSpecFull.c_str(), dValue);
			if (iWritten >= 0 && static_cast<size_t>(iWritten) >= strPiece.size())
				strPiece.resize(static_cast<size_t>(iWritten) + 1);
			iWritten = snprintf(&strPiece[0], strPiece.size(), strSpecFull.c_str(), dValue);
			break;
		}
		case 's':
		{
			// As printf takes it: %s takes a string (tostring() makes one of anything).
			if (value.m_Type != SqType::String)
				return vm.Fail("string expected for the specified format");
			const std::string& strText = value.As<SqString>()->m_strText;
			// The room check and the buffer size both use the text length plus the width, so the
			// string is never cut short by snprintf.
			if (!room(strText.size() + static_cast<size_t>(iWidth)))
				return false;
			if (strText.size() + static_cast<size_t>(iWidth) + 1 > strPiece.size())
				strPiece.resize(strText.size() + static_cast<size_t>(iWidth) + 1);
			iWritten = snprintf(&strPiece[0], strPiece.size(), (strSpec + "s").c_str(), strText.c_str());
			break;
		}
		default: return vm.Fail(std::string("invalid format '") + conversion + "'");
		}
		// snprintf returns a negative value for an encoding or spec error.
		if (iWritten < 0)
			return vm.Fail("invalid format");
		// The count is clamped to the buffer minus its terminator, which is the most snprintf can
		// have stored.
		size_t written = std::min(static_cast<size_t>(iWritten), strPiece.size() - 1);
		if (!room(written))
			return false;
		strOut.append(strPiece.data(), written);
	}
	return true;
}

// Registers the math natives into the root table. First come thirteen one-argument functions
// through MathFunction, then atan2, pow, abs, srand and rand, and then the globals RAND_MAX and
// PI. Each function that returns a float narrows its double result to float.
void RegisterMathLib(SqVM& vm)
{
	SqTable* pRoot = vm.GetRoot();
	MathFunction(vm, pRoot, "sqrt", [](double x) { return std::sqrt(x); });
	MathFunction(vm, pRoot, "sin", [](double x) { return std::sin(x); });
	MathFunction(vm, pRoot, "cos", [](double x) { return std::cos(x); });
	MathFunction(vm, pRoot, "tan", [](double x) { return std::tan(x); });
	MathFunction(vm, pRoot, "asin", [](double x) { return std::asin(x); });
	MathFunction(vm, pRoot, "acos", [](double x) { return std::acos(x); });
	MathFunction(vm, pRoot, "atan", [](double x) { return std::atan(x); });
	MathFunction(vm, pRoot, "log", [](double x) { return std::log(x); });
	MathFunction(vm, pRoot, "log10", [](double x) { return std::log10(x); });
	MathFunction(vm, pRoot, "exp", [](double x) { return std::exp(x); });
	MathFunction(vm, pRoot, "fabs", [](double x) { return std::fabs(x); });
	MathFunction(vm, pRoot, "floor", [](double x) { return std::floor(x); });
	MathFunction(vm, pRoot, "ceil", [](double x) { return std::ceil(x); });
	vm.RegisterNative(pRoot, "atan2", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		double y, x;
		// There are two parameters plus this. The arguments are taken as atan2(y, x), in the
		// script's order.
		if (iCount != 3)
			return v.Fail("wrong number of parameters");
		if (!Number(v, pArgs[1], y) || !Number(v, pArgs[2], x))
			return false;
		result = SqValue::Float(static_cast<float>(std::atan2(y, x)));
		return true;
	});
	vm.RegisterNative(pRoot, "pow", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		double x, y;
		if (iCount != 3)
			return v.Fail("wrong number of parameters");
		if (!Number(v, pArgs[1], x) || !Number(v, pArgs[2], y))
			return false;
		result = SqValue::Float(static_cast<float>(std::pow(x, y)));
		return true;
	});
	// abs keeps integers exact and turns floats into integers.
	vm.RegisterNative(pRoot, "abs", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		if (iCount != 2)
			return v.Fail("wrong number of parameters");
		double x;
		// An integer is negated through uint64_t, so the most negative integer causes no signed
		// overflow. A float's absolute value is narrowed to float and converted by
		// SqFloatToInteger, so abs(-2.7) gives an integer.
		if (pArgs[1].m_Type == SqType::Integer)
			result = SqValue::Int(pArgs[1].u.i < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(pArgs[1].u.i)) : pArgs[1].u.i);
		else if (Number(v, pArgs[1], x))
			result = SqValue::Int(SqFloatToInteger(static_cast<float>(std::fabs(x))));
		else
			return false;
		return true;
	});
	// A generator of the machine's own: scripts in one machine do not disturb another's sequence.
	auto state = std::make_shared<uint64_t>(1);
	// srand stores the seed's bits as the state, and any integer is accepted, negative ones
	// included. Until srand is called, the state is 1.
	vm.RegisterNative(pRoot, "srand", [state](SqVM& v, Args pArgs, int iCount, SqValue&) {
		if (iCount != 2 || pArgs[1].m_Type != SqType::Integer)
			return v.Fail("srand needs an integer seed");
		*state = static_cast<uint64_t>(pArgs[1].u.i);
		return true;
	});
	// rand takes no arguments. It advances the shared state by one linear congruential step, which
	// wraps modulo 2^64.
	vm.RegisterNative(pRoot, "rand", [state](SqVM&, Args, int, SqValue& result) {
		*state = *state * 6364136223846793005ull + 1442695040888963407ull;
		// The result is the state's bits 33 to 63. That is 31 bits, so it runs from 0 to RAND_MAX.
		result = SqValue::Int(static_cast<int64_t>((*state >> 33) & 0x7FFFFFFF));
		return true;
	});
	// RAND_MAX is the same 31-bit mask that rand applies.
	vm.SetGlobal("RAND_MAX", SqValue::Int(0x7FFFFFFF));
	vm.SetGlobal("PI", SqValue::Float(3.14159265358979323846f));
}

// Calls RegisterRegexpLib. Then it registers format, printf, the strip family, split, escape,
// startswith and endswith into the root table.
void RegisterStringLib(SqVM& vm)
{
	RegisterRegexpLib(vm);
	SqTable* pRoot = vm.GetRoot();
	vm.RegisterNative(pRoot, "format", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		std::string strOut;
		// The format string is pArgs[1]. FormatString gets the slice that starts there, so its
		// pArgs[0] is the format and its count drops the this slot.
		if (!WantString(v, pArgs, iCount, 1) || !FormatString(v, pArgs + 1, iCount - 1, strOut))
			return false;
		result = v.Intern(std::move(strOut));
		return true;
	});
	vm.RegisterNative(pRoot, "printf", [](SqVM& v, Args pArgs, int iCount, SqValue&) {
		std::string strOut;
		if (!WantString(v, pArgs, iCount, 1) || !FormatString(v, pArgs + 1, iCount - 1, strOut))
			return false;
		// printf writes through the machine's print callback and leaves result unset.
		v.Print(strOut);
		return true;
	});
	// Makes one native for each pair of side flags. isspace decides which bytes are trimmed, and
	// each byte is read as unsigned char so that bytes above 0x7F are valid arguments to it.
	auto strip = [](bool bLeft, bool bRight) {
		return [bLeft, bRight](SqVM& v, Args pArgs, int iCount, SqValue& result) {
			if (!WantString(v, pArgs, iCount, 1))
				return false;
			const std::string& strText = Text(pArgs[1]);
			size_t first = 0, last = strText.size();
			while (bLeft && first < last && std::isspace(static_cast<unsigned char>(strText[first])))
				++first;
			// The right scan stops at first, so an all-space string becomes empty without being
			// scanned twice.
			while (bRight && last > first && std::isspace(static_cast<unsigned char>(strText[last - 1])))
				--last;
			result = v.Intern(strText.substr(first, last - first));
			return true;
		};
	};
	vm.RegisterNative(pRoot, "strip", strip(true, true));
	vm.RegisterNative(pRoot, "lstrip", strip(true, false));
	vm.RegisterNative(pRoot, "rstrip", strip(false, true));
	// Splits at any single character of the separator string, not at the string as a whole:
	// split("a,b;c", ",;") gives ["a", "b", "c"]. Adjacent separators give empty pieces unless the
	// optional third argument is true. An empty separator string gives the whole text as one
	// element.
	vm.RegisterNative(pRoot, "split", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		if (!WantString(v, pArgs, iCount, 1) || !WantString(v, pArgs, iCount, 2))
			return false;
		bool bSkipEmpty = iCount > 3 && !pArgs[3].IsFalse();
		const std::string& strText = Text(pArgs[1]);
		const std::string& strSeparators = Text(pArgs[2]);
		SqArray* pArray = new SqArray();
		// The array is already in result, so it has an owner while the pieces are interned.
		result = SqValue(pArray);
		size_t start = 0;
		// i runs one past the end so that the last piece is emitted. For example, "a," split at
		// "," gives "a" and "".
		for (size_t i = 0; i <= strText.size(); ++i)
		{
			if (i == strText.size() || strSeparators.find(strText[i]) != std::string::npos)
			{
				if (!bSkipEmpty || i > start)
					pArray->m_Values.push_back(v.Intern(strText.substr(start, i - start)));
				start = i + 1;
			}
		}
		return true;
	});
	vm.RegisterNative(pRoot, "escape", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		if (!WantString(v, pArgs, iCount, 1))
			return false;
		// Up to four bytes for one: the length is known, and checked, before the text is made.
		const std::string& strText = Text(pArgs[1]);
		char szEscaped[8];
		size_t length = 0;
		// The first pass only measures, writing each escaped form into the scratch buffer.
		for (char c : strText)
			length += Escape(c, szEscaped);
		// The total is checked against the string limit, and the heap is asked for room, before
		// any text is built.
		if (length > SqVM::MAX_STRING)
			return v.Fail("string too long");
		SqHeap::EnsureRoom(length);
		std::string strOut;
		strOut.reserve(length);
		// The second pass appends each escaped form. reserve sizes the string to the measured
		// length.
		for (char c : strText)
			strOut.append(szEscaped, Escape(c, szEscaped));
		result = v.Intern(std::move(strOut));
		return true;
	});
	// compare(0, n, prefix) looks at no more than n bytes of the text, so a text shorter than the
	// prefix compares unequal. An empty prefix always matches.
	vm.RegisterNative(pRoot, "startswith", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		if (!WantString(v, pArgs, iCount, 1) || !WantString(v, pArgs, iCount, 2))
			return false;
		result = SqValue::Bool(Text(pArgs[1]).compare(0, Text(pArgs[2]).size(), Text(pArgs[2])) == 0);
		return true;
	});
	vm.RegisterNative(pRoot, "endswith", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		if (!WantString(v, pArgs, iCount, 1) || !WantString(v, pArgs, iCount, 2))
			return false;
		const std::string& strText = Text(pArgs[1]);
		const std::string& strEnd = Text(pArgs[2]);
		// The size test comes first, so the start position cannot wrap below zero.
		result = SqValue::Bool(strText.size() >= strEnd.size() && strText.compare(strText.size() - strEnd.size(), strEnd.size(), strEnd) == 0);
		return true;
	});
}

// Registers clock, time, date and getenv. remove, rename and system are registered only when
// bFiles is true.
void RegisterSystemLib(SqVM& vm, bool bFiles)
{
	SqTable* pRoot = vm.GetRoot();
	vm.RegisterNative(pRoot, "clock", [](SqVM&, Args, int, SqValue& result) {
		// Processor time used so far, in seconds, as a float.
		result = SqValue::Float(static_cast<float>(std::clock()) / static_cast<float>(CLOCKS_PER_SEC));
		return true;
	});
	vm.RegisterNative(pRoot, "time", [](SqVM&, Args, int, SqValue& result) {
		result = SqValue::Int(static_cast<int64_t>(std::time(nullptr)));
		return true;
	});
	vm.RegisterNative(pRoot, "date", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		// date(time, 'u'): the time defaults to now when it is missing or not an integer. UTC is
		// used only when the second argument is the integer character code of 'u'. Anything else
		// gives local time.
		time_t t = iCount > 1 && pArgs[1].m_Type == SqType::Integer ? static_cast<time_t>(pArgs[1].u.i) : std::time(nullptr);
		bool bUtc = iCount > 2 && pArgs[2].m_Type == SqType::Integer && pArgs[2].u.i == 'u';
		std::tm parts = {};
		// The reentrant gmtime_r and localtime_r fill the local tm. A null return fails the call.
		if (!(bUtc ? gmtime_r(&t, &parts) : localtime_r(&t, &parts)))
			return v.Fail("crt api failure");
		SqTable* pDate = new SqTable();
		result = SqValue(pDate);
		pDate->NewSlot(v.Intern("sec"), SqValue::Int(parts.tm_sec));
		pDate->NewSlot(v.Intern("min"), SqValue::Int(parts.tm_min));
		pDate->NewSlot(v.Intern("hour"), SqValue::Int(parts.tm_hour));
		pDate->NewSlot(v.Intern("day"), SqValue::Int(parts.tm_mday));
		// month is tm_mon as it is, so January is 0. year becomes absolute by adding 1900.
		pDate->NewSlot(v.Intern("month"), SqValue::Int(parts.tm_mon));
		pDate->NewSlot(v.Intern("year"), SqValue::Int(parts.tm_year + 1900));
		pDate->NewSlot(v.Intern("wday"), SqValue::Int(parts.tm_wday));
		pDate->NewSlot(v.Intern("yday"), SqValue::Int(parts.tm_yday));
		return true;
	});
	vm.RegisterNative(pRoot, "getenv", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		if (!WantString(v, pArgs, iCount, 1))
			return false;
		const char* szValue = std::getenv(Text(pArgs[1]).c_str());
		// An unset environment variable gives null.
		result = szValue ? v.Intern(szValue) : SqValue();
		return true;
	});
	if (!bFiles)
		return;
	vm.RegisterNative(pRoot, "remove", [](SqVM& v, Args pArgs, int iCount, SqValue&) {
		if (!WantString(v, pArgs, iCount, 1))
			return false;
		// A nonzero return from remove fails the call with a fixed message that does not give the
		// cause.
		if (std::remove(Text(pArgs[1]).c_str()) != 0)
			return v.Fail("remove() failed");
		return true;
	});
	vm.RegisterNative(pRoot, "rename", [](SqVM& v, Args pArgs, int iCount, SqValue&) {
		if (!WantString(v, pArgs, iCount, 1) || !WantString(v, pArgs, iCount, 2))
			return false;
		if (std::rename(Text(pArgs[1]).c_str(), Text(pArgs[2]).c_str()) != 0)
			return v.Fail("rename() failed");
		return true;
	});
	vm.RegisterNative(pRoot, "system", [](SqVM& v, Args pArgs, int iCount, SqValue& result) {
		if (!WantString(v, pArgs, iCount, 1))
			return false;
		// The status that std::system returns is passed back unchanged.
		result = SqValue::Int(std::system(Text(pArgs[1]).c_str()));
		return true;
	});
}

}
