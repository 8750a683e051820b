// The built-in Config.xml: resource 312 of type "XML", the default that
// restores a missing or damaged settings file.
#pragma once

#include "platform/com/WinTypes.h"

inline constexpr UINT IDR_DEFAULT_CONFIG = 312;

// Puts the built-in Config.xml into the program's resource table. Idempotent;
// the application object calls it when it is constructed.
void RegisterDefaultConfigResource();
