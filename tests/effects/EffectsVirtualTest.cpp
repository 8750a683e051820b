// The effects on the real program's preview chain with the virtual camera
// (real filters, offscreen windows): a frame and a caption chosen in the
// effects sheet are in the frames the Sample Grabber hands on, before and
// after OK, and Cancel takes them out again.
#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>

#include <QComboBox>
#include <QPushButton>
#include <QTextEdit>

#include "app/AppSettings.h"
#include "app/QuorCamera.h"
#include "capture/LiveFrameFixture.h"
#include "effects/EffectSheet.h"
#include "effects/EffectsTestSupport.h"
#include "mainframe/MainFrm.h"
#include "support/GuiTestUtil.h"
#include "support/TestDirs.h"

using namespace std::chrono_literals;
using quor::capture_test::PumpUntil;
using quor::test::WidgetOf;

namespace {

// Keeps the newest frame the grabber hands on (streaming thread).
class FrameTap : public ISampleGrabberCB {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // Hands out the same object for both interfaces without counting a reference, in line with the
    // fixed counts below.
    if (riid == IID_IUnknown || riid == ISampleGrabberCB::kIid) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constant because the object lives on the test's stack: a Release must not
  // delete it. It has to be taken off the grabber before it goes out of scope.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  STDMETHOD(SampleCB)(double, IMediaSample*) override { return S_OK; }
  STDMETHOD(BufferCB)(double, BYTE* buffer, LONG length) override {
    std::lock_guard lock(m_mutex);
    // The buffer belongs to the grabber and is valid only during the call, so the bytes are
    // copied, under the lock because Next reads them on another thread.
    m_frame.assign(buffer, buffer + length);
    ++m_count;
    return S_OK;
  }
  // A frame that arrived after this call.
  std::vector<BYTE> Next() {
    int start;
    {
      std::lock_guard lock(m_mutex);
      // Remembers the count under the lock, then lets go of it before waiting; holding it would
      // keep BufferCB from delivering the frame that is waited for.
      start = m_count;
    }
    std::vector<BYTE> frame;
    PumpUntil([&] {
      std::lock_guard lock(m_mutex);
      if (m_count <= start) return false;
      frame = m_frame;
      return true;
    });
    // Empty when no new frame came within the limit. FrameShown then says false and CaptionPixels
    // 0.
    return frame;
  }

 private:
  // Guards m_frame and m_count together, so a new count is seen only with the frame that belongs
  // to it.
  std::mutex m_mutex;
  std::vector<BYTE> m_frame;
  int m_count = 0;
};

constexpr int kW = 640, kH = 480;
// The frame picture: its left half covers the video in this colour, its right half shows it.
constexpr BYTE kFrameB = 30, kFrameG = 200, kFrameR = 10;
constexpr COLORREF kCaption = 0x00A0F014;  // RGB(20, 240, 160)

bool Near(const BYTE* px, BYTE b, BYTE g, BYTE r) {
  return std::abs(px[0] - b) <= 3 && std::abs(px[1] - g) <= 3 && std::abs(px[2] - r) <= 3;
}
bool FrameShown(const std::vector<BYTE>& f) {
  if (f.size() < static_cast<std::size_t>(kW * kH * 3)) return false;
  for (int y : {10, 240, 470})
    if (!Near(&f[(static_cast<std::size_t>(y) * kW + 40) * 3], kFrameB, kFrameG, kFrameR)) return false;
  return true;
}
// The frame picture "Border" (a band of `border` pixels) in `f`, within `tolerance`.
bool BorderWhole(const std::vector<BYTE>& f, int border, int tolerance = 3) {
  if (f.size() < static_cast<std::size_t>(kW) * kH * 3) return false;
  auto frameAt = [&](int x, int y) {
    const BYTE* px = &f[(static_cast<std::size_t>(y) * kW + x) * 3];
    return std::abs(px[0] - kFrameB) <= tolerance && std::abs(px[1] - kFrameG) <= tolerance &&
           std::abs(px[2] - kFrameR) <= tolerance;
  };
  for (const int d : {2, border - 3})
    for (int t = 0; t < 8; ++t) {
      const int x = d + t * (kW - 2 * d - 1) / 7, y = d + t * (kH - 2 * d - 1) / 7;
      if (!frameAt(x, d) || !frameAt(x, kH - 1 - d) || !frameAt(d, y) || !frameAt(kW - 1 - d, y)) return false;
    }
  return true;
}
int CaptionPixels(const std::vector<BYTE>& f) {
  int n = 0;
  for (std::size_t i = 0; i + 2 < f.size(); i += 3) n += Near(&f[i], 160, 240, 20);
  return n;
}

// Which way the virtual camera's colour bars run along row `y`: +1 as the
// camera sends them (white, yellow, cyan, green, magenta, red, blue, scrolling
// round), -1 mirrored, 0 when the row shows no order. Each channel only high
// or low: the recording's frames went through I420 and the compressor.
int BarOrder(const std::vector<BYTE>& f, int y) {
  constexpr int kBars[7] = {0b111, 0b110, 0b011, 0b010, 0b101, 0b100, 0b001};  // R, G, B bits
  if (f.size() < static_cast<std::size_t>(kW) * kH * 3) return 0;
  std::vector<int> seen;
  int run = -1, length = 0;
  for (int x = 20; x < kW - 20; ++x) {
    const BYTE* px = &f[(static_cast<std::size_t>(y) * kW + x) * 3];
    int bits = 0, bar = -1;
    for (const int c : {2, 1, 0}) {
      if (px[c] > 90 && px[c] <= 160) bits = -1;  // neither: an edge, the caption
      if (bits >= 0) bits = bits << 1 | (px[c] > 160);
    }
    for (int b = 0; b < 7; ++b)
      if (bits == kBars[b]) bar = b;
    length = bar == run ? length + 1 : 1;
    run = bar;
    // A run of a few pixels: not an edge's blend.
    if (bar >= 0 && length == 8 && (seen.empty() || seen.back() != bar)) seen.push_back(bar);
  }
  int forward = 0, backward = 0;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    forward += seen[i] == (seen[i - 1] + 1) % 7;
    backward += seen[i] == (seen[i - 1] + 6) % 7;
  }
  return forward > backward && backward == 0 ? 1 : backward > forward && forward == 0 ? -1 : 0;
}

// The video frames of an AVI file as top-down BGR rows, in file order.
std::vector<std::vector<BYTE>> DecodedFrames(const std::string& file) {
  std::vector<std::vector<BYTE>> frames;
  GstElement* play = gst_parse_launch(("filesrc location=\"" + file +
                                       "\" ! avidemux ! decodebin ! videoconvert ! video/x-raw,format=BGR ! "
                                       "fakesink name=out sync=false signal-handoffs=true")
                                          .c_str(),
                                      nullptr);
  if (!play) return frames;
  GstElement* out = gst_bin_get_by_name(GST_BIN(play), "out");
  g_signal_connect(out, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer* b, GstPad*, gpointer into) {
                     GstMapInfo map;
                     if (!gst_buffer_map(b, &map, GST_MAP_READ)) return;
                     static_cast<std::vector<std::vector<BYTE>>*>(into)->emplace_back(map.data, map.data + map.size);
                     gst_buffer_unmap(b, &map);
                   }),
                   &frames);
  gst_object_unref(out);
  gst_element_set_state(play, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(play);
  GstMessage* end = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
  if (end) gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(play, GST_STATE_NULL);
  gst_object_unref(play);
  if (!ok) frames.clear();
  return frames;
}

// Picks the frame picture `name` in the sheet's list, as a click does.
template <class Page>
void ChooseFrame(Page& page, const char* name) {
  auto* combo = qobject_cast<QComboBox*>(WidgetOf(page.GetDlgItem(IDC_FRAME_TYPE)));
  const int index = combo->findText(name);
  EXPECT_GE(index, 0) << name;
  combo->setCurrentIndex(index);
  emit combo->activated(index);
}

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new quor::capture_test::OneVirtualCameraEnvironment);

// Frame pictures as bitmap pixels (B, G, R, opacity), in kFrame's colour.
std::string Picture(const std::function<bool(int x, int y)>& covered) {
  std::string pixels(static_cast<std::size_t>(kW) * kH * 4, '\0');
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (!covered(x, y)) continue;
      char* p = &pixels[(static_cast<std::size_t>(y) * kW + x) * 4];
      p[0] = static_cast<char>(kFrameB), p[1] = static_cast<char>(kFrameG), p[2] = static_cast<char>(kFrameR);
      p[3] = static_cast<char>(255);
    }
  return pixels;
}

// The program's window previewing the virtual camera, in a program folder
// with two frame pictures: "Half" covers the left half, "Border" a band of
// kBorder pixels round the edges.
class EffectsVirtual : public ::testing::Test {
 protected:
  static constexpr int kBorder = 12;

  void SetUp() override {
    AppSettings = CAppSettings{};
    AppSettings.DisplaySize = 4;
    AppSettings.PhotoSize = 4;
    const auto program = quor::test::FreshDir("prog");
    std::filesystem::create_directories(program / "Effects");
    quor::test::WriteFile(program / "Effects" / "Half.bmp",
                          quor::test::MakeBmp({kW, kH, 54, -1, Picture([](int x, int) { return x < kW / 2; })}));
    quor::test::WriteFile(program / "Effects" / "Border.bmp",
                          quor::test::MakeBmp({kW, kH, 54, -1, Picture([](int x, int y) {
                                                 return x < kBorder || y < kBorder || x >= kW - kBorder ||
                                                        y >= kH - kBorder;
                                               })}));
    quor::test::WriteFile(program / "Config.xml", quor::test::kConfigXml);
    theApp.m_strModuleDir = program.string() + "/";
    theApp.m_strDataDir = theApp.m_strModuleDir;
    ASSERT_TRUE(theApp.m_config.Load((program / "Config.xml").string()));
  }
  void TearDown() override {
    if (grabber) {
      grabber->SetCallback(&frame->m_grabberCB, 1);
      grabber->Release();
    }
    EXPECT_THAT(boxes.texts, ::testing::IsEmpty());
    if (frame) {
      frame->SendMessage(WM_CLOSE);
      quor::test::Pump();
    }
    theApp.m_pMainWnd = nullptr;
    theApp.m_config = CBrelParser();
  }

  // Opens the window with the settings as they are and taps the grabber.
  void Open() {
    frame = new CMainFrame;
    ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, nullptr));
    frame->ShowWindow(SW_SHOW);
    theApp.m_pMainWnd = frame;
    quor::test::Pump();
    ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
    ASSERT_TRUE(SUCCEEDED(frame->m_pGrabber->QueryInterface(ISampleGrabber::kIid, reinterpret_cast<void**>(&grabber))));
    grabber->SetCallback(&tap, 1);
  }
  // Start Capture into `path` (a new file), then taps the recording graph's grabber.
  void StartRecording(const std::string& path) {
    std::filesystem::remove(path);
    {
      quor::test::ModalRecorder save;
      save.onRequest = [&](ModalRequest& r) {
        r.path = path;
        return IDOK;
      };
      frame->SendMessage(WM_COMMAND, ID_START_CAPTURE, 0);
    }
    ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
    Retap();
  }
  // Taps the grabber of the graph built since Open (a recording's).
  void Retap() {
    grabber->SetCallback(&frame->m_grabberCB, 1);
    grabber->Release();
    grabber = nullptr;
    ASSERT_TRUE(frame->m_pGrabber) << "no grabber in the graph";
    ASSERT_TRUE(SUCCEEDED(frame->m_pGrabber->QueryInterface(ISampleGrabber::kIid, reinterpret_cast<void**>(&grabber))));
    grabber->SetCallback(&tap, 1);
  }
  // Waits for a grabbed frame that shows what `want` asks for.
  bool WaitFor(const std::function<bool(const std::vector<BYTE>&)>& want) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end)
      if (want(tap.Next())) return true;
    return false;
  }

  quor::test::MessageBoxRecorder boxes;
  CMainFrame* frame = nullptr;
  ISampleGrabber* grabber = nullptr;
  FrameTap tap;
};

TEST_F(EffectsVirtual, FrameAndCaptionFromTheSheet_InTheGrabbedFrames) {
  Open();
  ASSERT_FALSE(FrameShown(tap.Next()));

  const CHARFORMATW chosenFormat = quor::test::CaptionFormat(u"DejaVu Sans", 600, CFE_BOLD, kCaption);
  for (const INT_PTR answer : {IDCANCEL, IDOK}) {
    quor::test::ModalRecorder modal;
    modal.onRequest = [&](ModalRequest& r) -> INT_PTR {
      if (r.kind == ModalKind::FontDialog) {
        *r.pCharFormat = chosenFormat;
        return IDOK;
      }
      auto& page = dynamic_cast<CEffectSheet*>(r.pDialog)->m_pageBasicEft;
      ChooseFrame(page, "Half");
      EXPECT_TRUE(WaitFor(FrameShown)) << "the chosen frame is not in the grabbed frames";
      qobject_cast<QPushButton*>(WidgetOf(page.GetDlgItem(IDC_SET_FONT)))->click();
      qobject_cast<QTextEdit*>(WidgetOf(page.GetDlgItem(IDC_CAPTION_TEXT)))->setPlainText("QUOR");
      qobject_cast<QPushButton*>(WidgetOf(page.GetDlgItem(IDC_APPLY_EFFECT)))->click();
      EXPECT_TRUE(WaitFor([](const auto& f) { return CaptionPixels(f) > 300; })) << "the caption is not in the grabbed frames";
      return answer;
    };
    frame->SendMessage(WM_COMMAND, ID_EFFECTS, 0);
    if (answer == IDCANCEL) {
      // The saved state again: no frame, no caption.
      EXPECT_TRUE(WaitFor([](const auto& f) { return !FrameShown(f) && CaptionPixels(f) == 0; }));
    } else {
      EXPECT_TRUE(WaitFor([](const auto& f) { return FrameShown(f) && CaptionPixels(f) > 300; }));
      EXPECT_EQ(AppSettings.PhotoFrame, "Half");
      EXPECT_EQ(AppSettings.TextContent, "QUOR");
    }
  }
}

// The caption and the frame picture are drawn on the picture as shown: the
// caption's pixels are where the unflipped, unzoomed caption has them with
// every flip, zoom and mosaic, and the border is whole at zoom 4.
TEST_F(EffectsVirtual, CaptionAndFrame_ThroughFlipsZoomAndMosaic_AsDrawnUnflipped) {
  AppSettings.PhotoFrame = "Border";
  AppSettings.TextContent = "QUOR 2027";
  AppSettings.CharFormat = quor::test::CaptionFormat(u"DejaVu Sans", 600, CFE_BOLD, kCaption);
  Open();
  auto captionAt = [](const std::vector<BYTE>& f) {
    std::vector<bool> at(static_cast<std::size_t>(kW) * kH);
    for (std::size_t i = 0; i < at.size() && i * 3 + 2 < f.size(); ++i) at[i] = Near(&f[i * 3], 160, 240, 20);
    return at;
  };
  auto borderWhole = [](const std::vector<BYTE>& f) { return BorderWhole(f, kBorder); };
  std::vector<BYTE> first;
  ASSERT_TRUE(WaitFor([&](const auto& f) {
    first = f;
    return CaptionPixels(f) > 300;
  })) << "no caption in the grabbed frames";
  ASSERT_TRUE(borderWhole(first));
  const std::vector<bool> reference = captionAt(first);
  const int textPixels = CaptionPixels(first);

  struct Case {
    const char* what;
    int v, h, mosaic, zoomIndex;
  };
  const Case cases[] = {{"horizontal flip", 0, 1, 0, 0}, {"vertical flip", 1, 0, 0, 0}, {"both flips", 1, 1, 0, 0},
                        {"zoom 2", 0, 0, 0, 1},          {"zoom 3", 0, 0, 0, 2},        {"zoom 4", 0, 0, 0, 3},
                        {"mosaic 8", 0, 0, 8, 0},        {"everything", 1, 1, 8, 3},    {"none again", 0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    frame->ApplyReversal(c.v, c.h, c.mosaic);
    frame->SetZoom(c.zoomIndex);
    // Converter to grabber run on one thread: the second frame grabbed
    // after the change went through the chain after it.
    std::vector<BYTE> f;
    for (int i = 0; i < 3; ++i) f = tap.Next();
    ASSERT_EQ(f.size(), first.size());
    const std::vector<bool> at = captionAt(f);
    int missing = 0, extra = 0;
    for (std::size_t i = 0; i < at.size(); ++i) {
      missing += reference[i] && !at[i];
      extra += at[i] && !reference[i];
    }
    // A few of the camera's own pixels may come near the text colour.
    EXPECT_LE(missing, textPixels / 100) << "of " << textPixels << " caption pixels";
    EXPECT_LE(extra, textPixels / 100) << "caption pixels where the unflipped caption has none";
    EXPECT_TRUE(borderWhole(f)) << "the frame picture is not whole";
  }
}

// A recording takes the picture after the effects: with the horizontal flip,
// a caption and the frame picture on, the preview keeps all three while it
// records, and the file's frames show them as the preview does.
TEST_F(EffectsVirtual, Recording_FlipCaptionAndFrame_InThePreviewAndInTheFile) {
  AppSettings.PhotoFrame = "Border";
  AppSettings.TextContent = "QUOR 2027";
  AppSettings.CharFormat = quor::test::CaptionFormat(u"DejaVu Sans", 600, CFE_BOLD, kCaption);
  AppSettings.ReversalH = 1;
  Open();
  constexpr int kBarRow = 100;  // in the colour bars, clear of the caption
  std::vector<BYTE> previewed;
  ASSERT_TRUE(WaitFor([&](const auto& f) {
    previewed = f;
    return CaptionPixels(f) > 300 && BorderWhole(f, kBorder);
  })) << "no caption or frame in the preview";
  ASSERT_EQ(BarOrder(previewed, kBarRow), -1) << "the preview is not mirrored";

  const std::string path = quor::capture_test::TmpPath("effects-recording.avi");
  StartRecording(path);
  ASSERT_FALSE(HasFatalFailure());
  std::vector<BYTE> recorded;
  EXPECT_TRUE(WaitFor([&](const auto& f) {
    recorded = f;
    return CaptionPixels(f) > 300 && BorderWhole(f, kBorder) && BarOrder(f, kBarRow) == -1;
  })) << "the preview lost an effect while recording";
  // A second of the camera's frames in the file.
  for (int i = 0; i < 30; ++i) tap.Next();
  frame->SendMessage(WM_COMMAND, ID_STOP_CAPTURE, 0);
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);

  const std::vector<std::vector<BYTE>> frames = DecodedFrames(path);
  ASSERT_GE(frames.size(), 10u) << "the file does not decode to its end";
  const std::vector<BYTE>& f = frames[frames.size() / 2];
  ASSERT_EQ(f.size(), recorded.size());
  EXPECT_EQ(BarOrder(f, kBarRow), -1) << "the file's picture is not mirrored";
  EXPECT_TRUE(BorderWhole(f, kBorder, 40)) << "the frame picture is not in the file";
  // The caption where the preview has it: the caption does not move, the
  // compressor blurs its edges.
  int shown = 0, kept = 0;
  for (std::size_t i = 0; i + 2 < f.size(); i += 3) {
    if (!Near(&recorded[i], 160, 240, 20)) continue;
    ++shown;
    kept += std::abs(f[i] - 160) <= 40 && std::abs(f[i + 1] - 240) <= 40 && std::abs(f[i + 2] - 20) <= 40;
  }
  EXPECT_GT(shown, 300);
  EXPECT_GE(kept, shown * 3 / 4) << "of the preview's " << shown << " caption pixels";
  std::filesystem::remove(path);
}

// The effects sheet opens while recording, and what it changes reaches the
// preview and the file from then on.
TEST_F(EffectsVirtual, WhileRecording_EffectsSheetChangesThePreviewAndTheFile) {
  Open();
  const std::string path = quor::capture_test::TmpPath("sheet-recording.avi");
  StartRecording(path);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(FrameShown(tap.Next()));
  int sheets = 0;
  {
    quor::test::ModalRecorder modal;
    modal.onRequest = [&](ModalRequest& r) -> INT_PTR {
      ++sheets;
      ChooseFrame(dynamic_cast<CEffectSheet*>(r.pDialog)->m_pageBasicEft, "Half");
      return IDOK;
    };
    frame->SendMessage(WM_COMMAND, ID_EFFECTS, 0);
  }
  EXPECT_EQ(sheets, 1) << "the effects sheet did not open while recording";
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  EXPECT_TRUE(WaitFor(FrameShown)) << "the frame chosen is not in the preview";
  for (int i = 0; i < 15; ++i) tap.Next();
  frame->SendMessage(WM_COMMAND, ID_STOP_CAPTURE, 0);
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);

  const std::vector<std::vector<BYTE>> frames = DecodedFrames(path);
  ASSERT_GE(frames.size(), 10u) << "the file does not decode to its end";
  // The left half in the frame's colour, loosely: the file went through I420.
  auto halfCovered = [](const std::vector<BYTE>& f) {
    if (f.size() < static_cast<std::size_t>(kW) * kH * 3) return false;
    for (const int y : {10, 240, 470})
      for (const int x : {40, 200}) {
        const BYTE* px = &f[(static_cast<std::size_t>(y) * kW + x) * 3];
        if (std::abs(px[0] - kFrameB) > 40 || std::abs(px[1] - kFrameG) > 40 || std::abs(px[2] - kFrameR) > 40)
          return false;
      }
    return true;
  };
  EXPECT_FALSE(halfCovered(frames.front())) << "the frame was there before it was chosen";
  EXPECT_TRUE(halfCovered(frames.back())) << "the frame chosen while recording is not in the file";
  std::filesystem::remove(path);
}

}  // namespace
