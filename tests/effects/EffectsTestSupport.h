// A CMainFrame previewing on the fake capture world, in a scratch program
// directory with its own Effects/ folder and Config.xml, whose overlay filter
// keeps a copy of every caption mask and frame picture it is handed.
#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AppSettings.h"
#include "app/QuorCamera.h"
#include "capture/CaptureTestSupport.h"
#include "support/TestDirs.h"

namespace quor::test {

struct MaskCall {
  std::vector<BYTE> mask;  // empty for the null mask
  int width = 0, height = 0;
  COLORREF colour = 0;
};
struct PictureCall {
  std::vector<BYTE> pixels;  // empty for the null picture
  int width = 0, height = 0;
};

// A 32-bit bitmap file: 14 + 40 header bytes, then `pixelBytes` (or, when
// empty, width x |height| x 4 bytes that count up). bfSize and bfOffBits
// are the file's own unless given.
struct BmpSpec {
  int width = 4;
  int height = 3;
  std::uint32_t offBits = 54;
  std::int64_t size = -1;       // bfSize; -1: 54 + the pixel bytes (offBits 54) or offBits + pixels
  std::string pixelBytes;        // written right after the headers
  std::size_t cutTo = SIZE_MAX;  // file cut to this many bytes
};

inline std::string CountingPixels(std::size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) & 0xFF);
  return s;
}

inline std::string MakeBmp(const BmpSpec& spec) {
  const std::int64_t rows = spec.height < 0 ? -static_cast<std::int64_t>(spec.height) : spec.height;
  const std::string body =
      spec.pixelBytes.empty() ? CountingPixels(static_cast<std::size_t>(spec.width) * static_cast<std::size_t>(rows) * 4)
                              : spec.pixelBytes;
  const std::uint32_t bfSize =
      spec.size >= 0 ? static_cast<std::uint32_t>(spec.size) : static_cast<std::uint32_t>(54 + body.size());
  std::string out(54, '\0');
  auto put32 = [&out](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, bfSize);
  put32(10, spec.offBits);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(spec.width));
  put32(22, static_cast<std::uint32_t>(spec.height));
  out[26] = 1;
  out[28] = 32;
  out += body;
  if (out.size() > spec.cutTo) out.resize(spec.cutTo);
  return out;
}

// A settings file with a value in every element the effects page does not
// write, in the layout the program saves.
inline const std::string kConfigXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Setting>\r\n"
    "  <DisplaySize>4</DisplaySize>\r\n  <PhotoSize>7</PhotoSize>\r\n  <FoldPath>/album/</FoldPath>\r\n"
    "  <ReversalV>1</ReversalV>\r\n  <ReversalH>0</ReversalH>\r\n  <CharFormat></CharFormat>\r\n"
    "  <TextContent></TextContent>\r\n  <PhotoFrame></PhotoFrame>\r\n  <MosaicWidth>0</MosaicWidth>\r\n"
    "  <Frequency>1</Frequency>\r\n  <ZoomOut>2</ZoomOut>\r\n  <Language>2052</Language>\r\n"
    "  <VideoDisplayName>@device:pnp:cam0</VideoDisplayName>\r\n  <AudioDisplayName></AudioDisplayName>\r\n"
    "</Setting>\r\n";

class EffectsFrameTest : public quor::fakes::CaptureFrameTest {
 protected:
  void SetUp() override {
    CaptureFrameTest::SetUp();
    program = FreshDir("prog");
    std::filesystem::create_directories(program / "Effects");
    theApp.m_strModuleDir = program.string() + "/";
    theApp.m_strDataDir = theApp.m_strModuleDir;
    WriteConfig(kConfigXml);
    world.onOverlay = [this](quor::fakes::MockQuorOverlay& o) { Record(o); };
  }
  void TearDown() override {
    theApp.m_pMainWnd = nullptr;
    CaptureFrameTest::TearDown();
    theApp.m_config = CBrelParser();
    theApp.m_strModuleDir.clear();
    theApp.m_strDataDir.clear();
  }

  // The frame previewing, and the application's main window.
  CMainFrame* OpenPreview() {
    Open();
    theApp.m_pMainWnd = frame;
    EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
    return frame;
  }
  void WriteConfig(const std::string& text) {
    WriteFile(program / "Config.xml", text);
    ASSERT_TRUE(theApp.m_config.Load(ConfigPath()));
  }
  std::string ConfigPath() const { return (program / "Config.xml").string(); }
  void WriteFrame(const std::string& fileName, const std::string& bytes) { WriteFile(program / "Effects" / fileName, bytes); }

  std::filesystem::path program;
  std::vector<MaskCall> masks;
  std::vector<PictureCall> pictures;

 private:
  void Record(quor::fakes::MockQuorOverlay& o) {
    using ::testing::_;
    ON_CALL(o, SetTextMask(_, _, _, _)).WillByDefault([this](BYTE* mask, int w, int h, COLORREF c) {
      MaskCall call{{}, w, h, c};
      if (mask != nullptr) call.mask.assign(mask, mask + static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
      masks.push_back(std::move(call));
      world.log.Add("Overlay.SetTextMask");
      return S_OK;
    });
    ON_CALL(o, SetFrameImage(_, _, _)).WillByDefault([this](BYTE* pixels, int w, int h) {
      PictureCall call{{}, w, h};
      if (pixels != nullptr) call.pixels.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
      pictures.push_back(std::move(call));
      world.log.Add("Overlay.SetFrameImage");
      return S_OK;
    });
  }
};

// A caption format as the effects page stores it.
inline CHARFORMATW CaptionFormat(const std::u16string& face, LONG twips, DWORD effects = 0, COLORREF colour = 0x0000FF00) {
  CHARFORMATW cf{};
  cf.cbSize = sizeof(CHARFORMATW);
  cf.dwMask = 0xF800003F;
  cf.dwEffects = effects;
  cf.yHeight = twips;
  cf.crTextColor = colour;
  cf.bCharSet = 1;
  for (std::size_t i = 0; i < face.size() && i < 32; ++i) cf.szFaceName[i] = face[i];
  return cf;
}

}  // namespace quor::test
