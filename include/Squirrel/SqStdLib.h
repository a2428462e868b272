// The standard libraries a host may register into a machine's root table.
#pragma once

#include <cstdint>
#include <vector>

#include "Squirrel/SqVM.h"

namespace Squirrel {

void RegisterMathLib(SqVM& vm);
// format, printf, strip, lstrip, rstrip, split, escape, startswith, endswith, and regexp.
void RegisterStringLib(SqVM& vm);
// clock, time, date, getenv; with bFiles also remove, rename and system, which reach outside.
void RegisterSystemLib(SqVM& vm, bool bFiles);

// The regexp class: match, search, capture and subexpcount.
void RegisterRegexpLib(SqVM& vm);
// The blob class and the byte-order helpers.
void RegisterBlobLib(SqVM& vm);
// A new instance of the blob class holding a copy of the bytes; false (GetError) when it cannot be.
bool NewBlob(SqVM& vm, const SqValue& blobClass, const void* pData, size_t size, SqValue& out);
// A blob instance's bytes (counted against the memory limit); null for any other value.
const SqList<uint8_t>* BlobBytes(const SqValue& value);
// The file class and the standard streams. With bFiles all the library: stdout, stderr and stdin,
// opening files, loadfile, dofile and writeclosuretofile. Without, stdout and stderr for writing only (they can be
// neither read, sought, measured nor closed) and no stdin.
void RegisterIoLib(SqVM& vm, bool bFiles);

// printf-style formatting of the arguments (the format string first); false with the reason.
bool FormatString(SqVM& vm, const SqValue* pArgs, int iCount, std::string& strOut);

}
