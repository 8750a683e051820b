// Still photos: the photo record, its size table and the file name rule.
#pragma once

#include <cstddef>
#include <string>

#include "contracts/QuorUtility.h"
#include "platform/os/Kernel.h"

// The one photo record: the photo size and the photo buffer. All zero until
// the preview graph is first built; CMainFrame::UpdatePhotoBuffer sizes it,
// CMainFrame::OnSnapshotReady fills it. UI thread only; pData is freed at exit.
extern PIC_PARAM g_picParam;

struct CPhotoSize {
  int cx;
  int cy;
};

// Row `index` of the sixteen photo sizes (160 × 120 … 5160 × 3870); any other
// index, negative ones included, gives 640 × 480.
CPhotoSize PhotoSizeFromIndex(int index);

// "%04d_%02d_%02d_%02d_%02d_%02d" of year, month, day, hour, minute and
// second: the stem of the photo names and of the recordings' suggested names.
std::string FormatTimeStamp(const SYSTEMTIME& time);

// FormatTimeStamp and "_%d.jpg" of the (unpadded) milliseconds: 08:04:09.007
// on 5 March 2012 gives "2012_03_05_08_04_09_7.jpg".
std::string FormatPhotoFileName(const SYSTEMTIME& time);

// Tests: replaces the photo buffer's allocation (malloc; the buffer is freed
// with free). Null restores malloc.
void SetPhotoBufferAllocatorForTesting(void* (*allocate)(std::size_t));
void* AllocatePhotoBuffer(std::size_t bytes);
