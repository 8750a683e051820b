// The photo record, its size table and the file name rule.
#include "photo/Photo.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

PIC_PARAM g_picParam = {0, 0, 0, nullptr};

namespace {

// Index = the PhotoSize setting: the entries of the basic settings page's list.
constexpr CPhotoSize kPhotoSizes[] = {
    {160, 120},   {176, 144},   {320, 240},   {352, 288},   {640, 480},   {800, 600},
    {1024, 768},  {1280, 960},  {1280, 1024}, {1600, 1200}, {2592, 1944}, {2848, 2136},
    {3264, 2448}, {3648, 2736}, {4000, 3000}, {5160, 3870},
};
static_assert(std::size(kPhotoSizes) == 16);

void* (*g_allocate)(std::size_t) = nullptr;

// Frees the buffer when the program ends.
struct CPhotoBufferRelease {
  ~CPhotoBufferRelease() {
    std::free(g_picParam.pData);
    g_picParam.pData = nullptr;
  }
} g_photoBufferRelease;

}  // namespace

CPhotoSize PhotoSizeFromIndex(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kPhotoSizes))) return {640, 480};
  return kPhotoSizes[index];
}

std::string FormatTimeStamp(const SYSTEMTIME& t) {
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04d_%02d_%02d_%02d_%02d_%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return stamp;
}

std::string FormatPhotoFileName(const SYSTEMTIME& t) {
  return FormatTimeStamp(t) + "_" + std::to_string(t.wMilliseconds) + ".jpg";
}

void SetPhotoBufferAllocatorForTesting(void* (*allocate)(std::size_t)) { g_allocate = allocate; }

void* AllocatePhotoBuffer(std::size_t bytes) { return g_allocate ? g_allocate(bytes) : std::malloc(bytes); }
