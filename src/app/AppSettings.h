// The process-wide settings record, one field per element of Config.xml.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ui/CharFormat.h"

struct CAppSettings {
  int DisplaySize = 0;  // index into the 13 display sizes; 4 is 640x480
  int PhotoSize = 0;    // index into the 16 photo sizes; 4 is 640x480
  std::string FoldPath;  // album folder; ends in '/' once LoadSettings succeeded
  int ReversalV = 0;     // vertical flip, 0/1
  int ReversalH = 0;     // horizontal flip (mirror), 0/1
  CHARFORMATW CharFormat{};  // caption format; all zero: none stored
  std::string TextContent;   // caption; empty: none
  std::string PhotoFrame;    // frame file title in Effects/, without ".bmp"; empty: none
  int MosaicWidth = 0;       // 0..24
  int Frequency = 0;         // 0: 50 Hz, 1: 60 Hz
  int ZoomOut = 0;           // 0..3: 1x..4x
};

// Read by every subsystem, written by LoadSettings and the two OK handlers
// (basic settings page, effects page). UI thread only. Values are not
// range-checked: each reader decides what an out-of-range value means.
extern CAppSettings AppSettings;

// The longest caption the caption box holds (its rich edit's text limit), and
// so the longest TextContent that is read from Config.xml: UTF-16 units, as
// the box counts.
inline constexpr std::size_t kMaxCaptionLength = 32767;
// `text` (UTF-8) counted as the caption box counts it: one unit a character,
// two for one beyond the Basic Multilingual Plane.
std::size_t CaptionLength(std::string_view text);

// The decimal reading of a stored number: leading white space, an optional
// sign, then digits up to the first other character (" 2ab" is 2). No
// digits give 0; values beyond the 32-bit range saturate.
int SettingTextToInt(std::string_view text);

// CharFormat's stored text: Base64 of the 92 bytes, as EncodeBase64 writes it
// into a 184-character buffer with 100 as its line argument.
std::string CharFormatToText(const CHARFORMATW& cf);

// The record from its stored text: all zero, then the decoded bytes, at most
// 92. A short or damaged text fills only what it decodes to.
CHARFORMATW CharFormatFromText(const std::string& text);
