// Source text to a function prototype of register bytecode, in one pass.
#pragma once

#include <string>

#include "Squirrel/SqObjects.h"

namespace Squirrel {

class SqVM;

// The main function of the source; false with "NAME:LINE: message" in strError.
// pLine and pColumn, when given, receive where the error is.
bool CompileSource(SqVM& vm, const std::string& strSource, const std::string& strName, SqValue& proto, std::string& strError,
	int* pLine = nullptr, int* pColumn = nullptr);

}
