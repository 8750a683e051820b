// Stands in for the kernel's resource lookup (FindResourceW, LoadResource,
// SizeofResource): a table of the program's built-in data; plain C++.
#pragma once

#include <span>
#include <string_view>

#include "platform/com/WinTypes.h"

namespace quor::os {

// Adds (or replaces) resource `id` of `type`. The bytes are not copied: they
// must outlive the process's use of them (the program's built-in arrays do).
// Called once at start by the program's resource library.
void RegisterResource(UINT id, std::string_view type, std::span<const BYTE> data);

// Any thread. TRUE and the bytes when the resource exists; resource types
// compare without regard to letter case ("XML" and "Xml" are one type).
BOOL FindResourceData(UINT id, std::string_view type, std::span<const BYTE>* data);

}  // namespace quor::os
