// Icon 128: the PNG rendered from QuorCamera.svg, embedded at build time.
#pragma once

#include <span>

#include "platform/com/WinTypes.h"

namespace quor::resources {
std::span<const BYTE> QuorCameraIconPng();
}
