// Stands in for COM result codes; plain C++. Only the codes the system uses.
#pragma once

#include "platform/com/WinTypes.h"

using HRESULT = std::int32_t;

// Takes the code unsigned because a literal such as 0x80004005 does not fit a signed 32-bit
// integer. The cast keeps the bits, so a set top bit makes the result negative: 0x80004005 becomes
// -2147467259.
constexpr HRESULT MakeHResult(std::uint32_t v) { return static_cast<HRESULT>(v); }

inline constexpr HRESULT S_OK = 0;
// A success code although it reads as "false": S_OK is 0 and this is 1, so testing a result as a
// bool gets both backwards. Use SUCCEEDED, or compare with the exact code.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
inline constexpr HRESULT E_ABORT = MakeHResult(0x80004004u);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005u);
inline constexpr HRESULT E_HANDLE = MakeHResult(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0u);
inline constexpr HRESULT MK_E_NOOBJECT = MakeHResult(0x800401E5u);

// Media-layer codes.
inline constexpr HRESULT VFW_S_NOPREVIEWPIN = MakeHResult(0x0004027Eu);
// The top bit is clear, so this is positive and passes SUCCEEDED; a caller that cares about the
// duplicate has to compare for it.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = MakeHResult(0x0004022Du);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHResult(0x80040209u);
inline constexpr HRESULT VFW_E_NOT_FOUND = MakeHResult(0x80040216u);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = MakeHResult(0x80040217u);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = MakeHResult(0x80040218u);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHResult(0x80040204u);
inline constexpr HRESULT VFW_E_NOT_STOPPED = MakeHResult(0x80040224u);
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = MakeHResult(0x8004022Eu);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHResult(0x8004022Au);
inline constexpr HRESULT VFW_E_NO_INTERFACE = MakeHResult(0x80040215u);
// A Win32 error code sits in the low 16 bits under 0x8007: 0x70 is 112, ERROR_DISK_FULL.
inline constexpr HRESULT HRESULT_DISK_FULL = MakeHResult(0x80070070u);  // ERROR_DISK_FULL as HRESULT
inline constexpr HRESULT HRESULT_PATH_NOT_FOUND = MakeHResult(0x80070003u);
inline constexpr HRESULT HRESULT_DEVICE_IN_USE = MakeHResult(0x800700AAu);  // ERROR_BUSY: another program holds it
inline constexpr HRESULT HRESULT_DEVICE_FAILED = MakeHResult(0x8007001Fu);  // ERROR_GEN_FAILURE: the device failed

// Only the sign decides, so S_FALSE and the VFW_S_ codes count as success along with S_OK.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
