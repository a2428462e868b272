// The TAR archive compiled into the program: definition headers and vehicle colour tables.
#pragma once

#include "Engine/Context.h"

// Mounts the archive after the folders already mounted, so files on disk take precedence.
// False (and nothing mounted) when it cannot be read.
bool LoadTARArchive(Astrel3D::Context* pContext);
