// The settings sheet on a CMainFrame over the capture fakes: what each click
// does to the live picture and the camera, what OK stores in AppSettings and
// Config.xml, and what Cancel puts back. The modal runner plays the user.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "app/QuorCamera.h"
#include "photo/Photo.h"
#include "capture/CaptureTestSupport.h"
#include "resources/SettingsDialogs.h"
#include "settings/ConfigSheet.h"
#include "support/FullDisk.h"
#include "support/TestDirs.h"

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Invoke;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

namespace quor::fakes {
namespace {

// The order here is the order of the elements in the generated file.
const char* const kElements[] = {"DisplaySize", "PhotoSize",  "FoldPath",    "ReversalV", "ReversalH",
                                 "CharFormat",  "TextContent", "PhotoFrame", "MosaicWidth", "Frequency",
                                 "ZoomOut",     "Language",    "VideoDisplayName", "AudioDisplayName"};

// Config.xml in the program's own layout: the built-in default's elements,
// values overridden by `values`; an element mapped to nullptr is left out.
std::string ConfigXml(const std::map<std::string, const char*>& values) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Setting>\r\n";
  for (const char* name : kElements) {
    const auto it = values.find(name);
    // A null value has to be caught before the next line, which would otherwise build a string
    // from a null pointer. A name that is absent from the map still gets an element, but an empty
    // one; {"PhotoSize", "4"} gives <PhotoSize>4</PhotoSize>.
    if (it != values.end() && it->second == nullptr) continue;
    out += std::string("  <") + name + ">" + (it == values.end() ? "" : it->second) + "</" + name + ">\r\n";
  }
  return out + "</Setting>\r\n";
}

// One image control of the fake camera.
struct Control {
  // The tests fill this by position: range, step, default and capability flags first, then the
  // current value with its flags, then the two failure switches. {0, 64, 2, 32, 2, 40, 2, false,
  // true} is a control from 0 to 64 with default 32, whose value 40 cannot be read.
  LONG min, max, step, def, caps;
  LONG value, flags;
  bool rangeFails = false;  // the camera lacks the property
  bool getFails = false;    // its value cannot be read
};

// Opens the real settings sheet on the frame and lets a callback act as the user. A test fills
// AppSettings, m_values and controls, calls OpenWithConfig and then Settings, whose callback
// clicks on the pages and returns the button that closes the sheet. Afterwards it compares the
// call log, AppSettings and the file on disk with what it expects. The language singleton and
// theApp are global, so SetUp and TearDown reset what the tests change in them.
class SettingsSheetTest : public CaptureFrameTest {
 protected:
  void SetUp() override {
    CaptureFrameTest::SetUp();
    CQuorLang::Release();  // no language files: the resource texts stand
    m_prog = quor::test::FreshDir("prog");
    m_album = quor::test::FreshDir("album").string() + "/";
    AppSettings.FoldPath = m_album;
    // The map holds plain pointers, so m_album must not be changed between here and the writing of
    // Config.xml.
    m_values = {{"DisplaySize", "4"}, {"PhotoSize", "4"}, {"FoldPath", m_album.c_str()}};
    // Registered before a test opens the frame. FakeControls looks into the controls map at call
    // time, so a derived fixture can still fill the map after this SetUp.
    world.onCamera = [this](FakeCamera& cam) { FakeControls(cam); };
  }
  void TearDown() override {
    // OpenWithConfig sets this pointer to the frame, so it is cleared before the base fixture's
    // teardown starts.
    theApp.m_pMainWnd = nullptr;
    CaptureFrameTest::TearDown();
    theApp.m_config = CBrelParser();
    CQuorLang::Release();
  }

  // Writes Config.xml (m_values), loads it as the program does and opens the frame.
  void OpenWithConfig() {
    // The text is kept so that tests can show the file is unchanged, byte for byte, after Cancel.
    m_config = ConfigXml(m_values);
    quor::test::WriteFile(m_prog / "Config.xml", m_config);
    theApp.m_strModuleDir = m_prog.string() + "/";
    ASSERT_TRUE(theApp.m_config.Load(theApp.m_strModuleDir + "Config.xml"));
    Open();
    theApp.m_pMainWnd = frame;
    // Drops the calls made while the frame opened, so a test sees what happens from here on.
    world.log.Clear();
  }
  std::string ConfigOnDisk() const { return quor::test::ReadFile(m_prog / "Config.xml"); }

  // The Settings command; `user` plays the user on the open sheet and
  // returns the button that ends it. Folder choosers go to `folder`.
  void Settings(const std::function<INT_PTR(CConfigSheet&)>& user) {
    // One runner answers both kinds of modal request, because a folder chooser opens while the
    // sheet is still running. The command returns after the user callback has ended the sheet, so
    // callers can check results right after Settings. The counter catches a command that opens no
    // sheet, in which case the callback and its checks would silently not run.
    quor::test::ModalRecorder runner;
    int sheets = 0;
    runner.onRequest = [&](ModalRequest& r) -> INT_PTR {
      // Without a folder callback the chooser is cancelled.
      if (r.kind == ModalKind::FolderDialog) return folder ? folder(r) : IDCANCEL;
      EXPECT_EQ(r.kind, ModalKind::PropertySheet);
      ++sheets;
      m_caption = r.caption;
      auto* sheet = dynamic_cast<CConfigSheet*>(r.pDialog);
      return sheet != nullptr ? user(*sheet) : IDCANCEL;
    };
    Command(ID_SETTINGS);
    EXPECT_EQ(sheets, 1);
  }

  // W must be the control's Qt class or a base of it. For other classes qobject_cast gives null,
  // and the callers use the result without a check.
  template <class W>
  static W* Item(CWnd* page, UINT id) {
    return qobject_cast<W*>(quor::test::WidgetOf(page->GetDlgItem(static_cast<int>(id))));
  }
  static void Click(CWnd* page, UINT id) { Item<QAbstractButton>(page, id)->click(); }
  // The slider ids are consecutive in row order, so row 2 is IDC_BRIGHTNESS + 2; the value boxes
  // follow the same scheme from IDC_BRIGHTNESS_VALUE.
  static QSlider* Slider(CWnd* page, int row) { return Item<QSlider>(page, IDC_BRIGHTNESS + static_cast<UINT>(row)); }
  static std::string Box(CWnd* page, int row) {
    return Item<QLineEdit>(page, IDC_BRIGHTNESS_VALUE + static_cast<UINT>(row))->text().toStdString();
  }
  COtherCfgPage& VideoPage(CConfigSheet& sheet) {
    // The tab is activated before its controls are used, since a property page normally gets its
    // window when it is first shown.
    sheet.SetActivePage(1);
    return sheet.m_pageVideo;
  }

  // The live calls since the sheet opened: reversal filter and camera.
  std::vector<std::string> Live() const {
    // rfind with position 0 can match at the start alone, which makes it a prefix test. Zoom calls
    // are included, as their entries also begin with "Reversal.".
    std::vector<std::string> out;
    for (const auto& e : world.log.Entries())
      if (e.rfind("Reversal.", 0) == 0 || e.rfind("ProcAmp.", 0) == 0) out.push_back(e);
    return out;
  }
  // A flip is sent as these four calls in this order, including the values that did not change.
  // The size is the 640x480 picture, not the display size chosen on the page.
  static std::vector<std::string> Reversal(int v, int h, int mosaic) {
    return {"Reversal.SetImageSize 640x480", "Reversal.SetVerticalFlip " + std::to_string(v),
            "Reversal.SetHorizontalFlip " + std::to_string(h), "Reversal.SetMosaicWidth " + std::to_string(mosaic)};
  }

  // Backs the mock with the controls map. A property that is missing from the map behaves like one
  // with rangeFails: GetRange and Get both fail. With getFails alone the range is still reported,
  // so a row can have limits but no readable value.
  void FakeControls(FakeCamera& cam) {
    auto* amp = cam.procAmp.Get();
    ON_CALL(*amp, GetRange(_, _, _, _, _, _))
        .WillByDefault(Invoke([this](LONG p, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) -> HRESULT {
          const auto it = controls.find(p);
          if (it == controls.end() || it->second.rangeFails) return E_INVALIDARG;
          *min = it->second.min, *max = it->second.max, *step = it->second.step, *def = it->second.def;
          *caps = it->second.caps;
          return S_OK;
        }));
    ON_CALL(*amp, Get(_, _, _)).WillByDefault(Invoke([this](LONG p, LONG* value, LONG* flags) -> HRESULT {
      const auto it = controls.find(p);
      if (it == controls.end() || it->second.rangeFails || it->second.getFails) return E_FAIL;
      *value = it->second.value, *flags = it->second.flags;
      return S_OK;
    }));
    ON_CALL(*amp, Set(_, _, _)).WillByDefault(Invoke([this](LONG p, LONG value, LONG flags) -> HRESULT {
      // The call is logged even for a property that the map lacks, so tests also see writes to
      // unsupported controls.
      world.log.Add("ProcAmp.Set " + std::to_string(p) + " " + std::to_string(value) + " " + std::to_string(flags));
      // The new value is kept, so a sheet opened later reads it back. The flags are not kept: Get
      // goes on reporting those the test gave.
      if (auto it = controls.find(p); it != controls.end()) it->second.value = value;
      return S_OK;
    }));
  }

  fs::path m_prog;
  std::string m_album;
  // Read once, when OpenWithConfig writes the file; later changes have no effect. A null value
  // leaves the element out.
  std::map<std::string, const char*> m_values;
  std::string m_config;   // Config.xml as written before the frame opened
  std::string m_caption;  // the sheet's caption
  std::function<INT_PTR(ModalRequest&)> folder;
  // The camera's controls by property (brightness has none until a test gives it).
  std::map<LONG, Control> controls;
};

// ---------------------------------------------------------------------------
// The sheet and the basic page as they open

TEST_F(SettingsSheetTest, Opens_CaptionTabsListsAndControlsFromLanguageAndSettings) {
  // language file -> sheet caption, first tab, a label of page 310
  const struct {
    LANGID lang;
    const char* caption;
    const char* tab;
    const char* label;
  } cases[] = {{0, "Config", "基本设置", "输出大小"}, {1033, "Settings", "Basic Settings", "Output Size"},
               {2052, "设置", "基本设置", "输出大小"}};
  // These values go straight into AppSettings. The file still says 4 for both sizes, yet the sheet
  // must show 10 and 15, so the page takes its values from AppSettings and not from the loaded
  // document.
  AppSettings.DisplaySize = 10;
  AppSettings.PhotoSize = 15;
  AppSettings.ReversalV = 1;
  AppSettings.Frequency = 1;
  AppSettings.ZoomOut = 3;
  OpenWithConfig();
  for (const auto& c : cases) {
    CQuorLang::Release();
    // Id 0 stands for no language at all: the released singleton has no texts, and the captions of
    // the resource must appear.
    if (c.lang != 0) {
      CQuorLang::GetInstance()->SetLanguagePath(std::string(std::getenv("QUOR_SOURCE_DIR")) + "/data/Language/");
      ASSERT_TRUE(CQuorLang::GetInstance()->SetLanguageID(c.lang));
    }
    std::vector<std::string> tabs, display, photo;
    Settings([&](CConfigSheet& sheet) {
      EXPECT_NE(sheet.m_psh.dwFlags & PSH_NOAPPLYNOW, 0u);
      EXPECT_EQ(sheet.m_psh.dwFlags & PSH_HASHELP, 0u);
      auto* tw = quor::test::WidgetOf(&sheet)->findChild<QTabWidget*>();
      for (int i = 0; i < tw->count(); ++i) tabs.push_back(tw->tabText(i).toStdString());
      CBasicCfgPage& page = sheet.m_pageBasic;
      EXPECT_EQ(Item<QLabel>(&page, 1044)->text().toStdString(), c.label);
      auto* d = Item<QComboBox>(&page, IDC_DISPLAY_SIZE);
      for (int i = 0; i < d->count(); ++i) display.push_back(d->itemText(i).toStdString());
      auto* p = Item<QComboBox>(&page, IDC_PHOTO_SIZE);
      for (int i = 0; i < p->count(); ++i) photo.push_back(p->itemText(i).toStdString());
      EXPECT_EQ(d->currentIndex(), 10);
      EXPECT_EQ(p->currentIndex(), 15);
      EXPECT_FALSE(Item<QAbstractButton>(&page, IDC_FLIP_HORIZONTAL)->isChecked());
      EXPECT_TRUE(Item<QAbstractButton>(&page, IDC_FLIP_VERTICAL)->isChecked());
      EXPECT_TRUE(Item<QRadioButton>(&page, IDC_FREQ_60HZ)->isChecked());
      // The stored zoom is an index from 0, so 3 selects the 4x button.
      EXPECT_TRUE(Item<QRadioButton>(&page, IDC_ZOOM_4X)->isChecked());
      auto* folderBox = Item<QLineEdit>(&page, IDC_ALBUM_FOLDER);
      EXPECT_TRUE(folderBox->isReadOnly());
      EXPECT_EQ(folderBox->text().toStdString(), m_album);
      return IDCANCEL;
    });
    EXPECT_EQ(m_caption, c.caption) << c.lang;
    // The second tab has the same English caption in the three cases, whatever the language.
    EXPECT_EQ(tabs, (std::vector<std::string>{c.tab, "Video Setting"})) << c.lang;
    EXPECT_THAT(display, ElementsAre("160x120", "176x144", "320x240", "352x288", "640x480", "1280x1024", "1600x1200",
                                     "2048x1536", "2304x1728", "2560x1920", "3876*2584", "4000x3000", "5160x3870"));
    EXPECT_THAT(photo, ElementsAre("160x120", "176x144", "320x240", "352x288", "640x480", "800x600", "1024x768",
                                   "1280x960", "1280x1024", "1600x1200", "2592x1944", "2848x2136", "3264x2448",
                                   "3648x2736", "4000x3000", "5160x3870"));
  }
  // Opening and cancelling sends nothing to the camera or the filter beyond Cancel's own restore.
  EXPECT_THAT(world.log.Matching("ProcAmp.Set"), IsEmpty());
  EXPECT_EQ(ConfigOnDisk(), m_config);
}

// ---------------------------------------------------------------------------
// Live clicks, Cancel and OK

TEST_F(SettingsSheetTest, TogglesThenCancel_StoredFlipsWithStoredMosaicAndStoredZoomBack) {
  // stored V, H, mosaic, zoom; the clicks; what each click sends
  const struct {
    int v, h, mosaic, zoom;
    std::vector<UINT> clicks;
    // One list of expected calls per click. In the second case vertical flip is stored as on, so
    // the first click turns it off and sends V 0, H 0 with the stored mosaic 8.
    std::vector<std::vector<std::string>> live;
  } cases[] = {
      {0, 0, 0, 0, {IDC_FLIP_HORIZONTAL, IDC_FLIP_VERTICAL, IDC_ZOOM_3X},
       {Reversal(0, 1, 0), Reversal(1, 1, 0), {"Reversal.SetZoomFactor 3"}}},
      {1, 0, 8, 2, {IDC_FLIP_VERTICAL, IDC_ZOOM_1X, IDC_FLIP_HORIZONTAL},
       {Reversal(0, 0, 8), {"Reversal.SetZoomFactor 1"}, Reversal(0, 1, 8)}},
  };
  for (const auto& c : cases) {
    AppSettings.ReversalV = c.v;
    AppSettings.ReversalH = c.h;
    AppSettings.MosaicWidth = c.mosaic;
    AppSettings.ZoomOut = c.zoom;
    const CAppSettings stored = AppSettings;
    // The frame is opened once, after the first case has filled AppSettings, and reused for the
    // second. The log is cleared after it so that neither the opening nor the earlier case counts.
    if (!frame) OpenWithConfig();
    world.log.Clear();
    std::vector<std::string> expected;
    Settings([&](CConfigSheet& sheet) {
      for (size_t i = 0; i < c.clicks.size(); ++i) {
        Click(&sheet.m_pageBasic, c.clicks[i]);
        // The expected list grows with each click and is compared in full, so an extra call or a
        // wrong order shows up at the click that caused it.
        expected.insert(expected.end(), c.live[i].begin(), c.live[i].end());
        EXPECT_THAT(Live(), ElementsAreArray(expected)) << "click " << i;
      }
      return IDCANCEL;
    });
    // Cancel sends the stored flips and then the stored zoom, after the calls of the clicks. The
    // filter takes a factor and the setting is an index, so a stored zoom of 2 goes out as factor
    // 3.
    for (const auto& e : Reversal(c.v, c.h, c.mosaic)) expected.push_back(e);
    expected.push_back("Reversal.SetZoomFactor " + std::to_string(c.zoom + 1));
    EXPECT_THAT(Live(), ElementsAreArray(expected));
    EXPECT_EQ(AppSettings.ReversalV, stored.ReversalV);
    EXPECT_EQ(AppSettings.ReversalH, stored.ReversalH);
    EXPECT_EQ(AppSettings.ZoomOut, stored.ZoomOut);
    EXPECT_EQ(ConfigOnDisk(), m_config);
  }
}

TEST_F(SettingsSheetTest, Frequency60ThenCancel_CameraKeeps60_SettingsAndFileUnchanged) {
  OpenWithConfig();
  Settings([&](CConfigSheet& sheet) {
    Click(&sheet.m_pageBasic, IDC_FREQ_60HZ);
    return IDCANCEL;
  });
  // 2 = 60 Hz, set by hand; Cancel sends no frequency back.
  EXPECT_THAT(world.log.Matching("ProcAmp.Set"), ElementsAre("ProcAmp.Set 13 2 2"));
  // The stored index stays 0 although the camera has been switched, so setting and camera differ
  // after Cancel.
  EXPECT_EQ(AppSettings.Frequency, 0);
  EXPECT_EQ(ConfigOnDisk(), m_config);
}

TEST_F(SettingsSheetTest, Ok_SevenValuesStoredInOrderAndSaved_LiveStateNotSentAgain) {
  // Without the seven elements the document appends them in the order they are written.
  for (const char* name : {"FoldPath", "PhotoSize", "DisplaySize", "ReversalH", "ReversalV", "Frequency", "ZoomOut"})
    m_values[name] = nullptr;
  OpenWithConfig();
  const std::string folderChosen = quor::test::FreshDir("chosen").string();
  folder = [&](ModalRequest& r) {
    r.path = folderChosen;
    return IDOK;
  };
  Settings([&](CConfigSheet& sheet) {
    CBasicCfgPage& page = sheet.m_pageBasic;
    Click(&page, IDC_BROWSE_FOLDER);
    Item<QComboBox>(&page, IDC_DISPLAY_SIZE)->setCurrentIndex(2);
    Item<QComboBox>(&page, IDC_PHOTO_SIZE)->setCurrentIndex(10);
    Click(&page, IDC_FLIP_HORIZONTAL);
    Click(&page, IDC_FREQ_60HZ);
    Click(&page, IDC_ZOOM_2X);
    // Cleared as the last step before OK, so the log check at the end sees what OK itself sends
    // and not the calls of the clicks.
    world.log.Clear();
    return IDOK;
  });
  // The chooser returned the folder without a separator; the page adds it.
  EXPECT_EQ(AppSettings.FoldPath, folderChosen + "/");
  EXPECT_EQ(AppSettings.DisplaySize, 2);
  EXPECT_EQ(AppSettings.PhotoSize, 10);
  EXPECT_EQ(AppSettings.ReversalH, 1);
  EXPECT_EQ(AppSettings.ReversalV, 0);
  EXPECT_EQ(AppSettings.Frequency, 1);
  EXPECT_EQ(AppSettings.ZoomOut, 1);
  // The order of these elements is the order in which OK writes them. ReversalV is written
  // although it was not clicked, and the 2x zoom is stored as index 1.
  std::string tail = "  <FoldPath>" + folderChosen + "/</FoldPath>\r\n  <PhotoSize>10</PhotoSize>\r\n"
                     "  <DisplaySize>2</DisplaySize>\r\n  <ReversalH>1</ReversalH>\r\n  <ReversalV>0</ReversalV>\r\n"
                     "  <Frequency>1</Frequency>\r\n  <ZoomOut>1</ZoomOut>\r\n</Setting>\r\n";
  const std::string onDisk = ConfigOnDisk();
  // Guards the subtraction below: with a shorter file the unsigned difference would wrap and
  // substr would throw.
  ASSERT_GE(onDisk.size(), tail.size());
  EXPECT_EQ(onDisk.substr(onDisk.size() - tail.size()), tail);
  // OK sends neither flips, frequency nor zoom again.
  EXPECT_THAT(Live(), IsEmpty());
}

// OK with a full program folder: the values apply for the run, the old file
// stays whole, and a box says that they could not be saved and why.
TEST_F(SettingsSheetTest, OkWithAFullProgramFolder_AppliesForTheRunAndTheBoxSaysWhy) {
  OpenWithConfig();
  {
    quor::test::FullDisk full(m_prog);
    Settings([&](CConfigSheet& sheet) {
      Click(&sheet.m_pageBasic, IDC_ZOOM_2X);
      return IDOK;
    });
  }
  EXPECT_EQ(AppSettings.ZoomOut, 1);
  EXPECT_EQ(ConfigOnDisk(), m_config);
  ASSERT_EQ(world.messages.size(), 1u);
  const std::string& box = world.messages[0];
  EXPECT_NE(box.find(m_prog.string() + "/Config.xml"), std::string::npos) << box;
  EXPECT_NE(box.find(std::strerror(ENOSPC)), std::string::npos) << box;
  world.messages.clear();
}

int g_photoBuffers = 0;  // photo buffers allocated since the counter was cleared
// Counts the request and passes it on to malloc, so the photo code still gets real memory to work
// with.
void* CountingAllocator(std::size_t bytes) {
  ++g_photoBuffers;
  return std::malloc(bytes);
}

TEST_F(SettingsSheetTest, Ok_SizesTakeEffectOnlyWhenChanged) {
  // new display index, new photo index -> view size after OK (0: the odd size stays, no resize)
  const struct {
    // The rows cover nothing changed, display alone, photo alone and both. Index 2 of the display
    // list is 320x240 and index 3 is 352x288.
    int display, photo;
    int cx, cy;
  } cases[] = {{4, 4, 0, 0}, {2, 4, 320, 240}, {4, 2, 0, 0}, {3, 0, 352, 288}};
  OpenWithConfig();
  SetPhotoBufferAllocatorForTesting(CountingAllocator);
  for (const auto& c : cases) {
    // OK stored the previous case's choice, so both sizes go back to 4 before the next comparison.
    AppSettings.DisplaySize = 4;
    AppSettings.PhotoSize = 4;
    // A photo record that any call of UpdatePhotoBuffer would replace.
    const int width = g_picParam.nWidth;
    // A width of 1 serves as a marker: if it is still there after OK, the photo record was not
    // rebuilt.
    g_picParam.nWidth = 1;
    g_photoBuffers = 0;
    // An odd view size that a resize would replace.
    frame->SetWindowPos(nullptr, 0, 0, 700, 560, SWP_NOMOVE | SWP_NOZORDER);
    // Lets pending window events run, so that the view is measured after the new frame size has
    // taken effect.
    quor::test::Pump();
    CRect odd;
    frame->m_wndView.GetClientRect(&odd);
    // If the view were 640 wide already, an unwanted resize to the stored size 4 could not be told
    // from no resize.
    ASSERT_NE(odd.Width(), 640);
    Settings([&](CConfigSheet& sheet) {
      Item<QComboBox>(&sheet.m_pageBasic, IDC_DISPLAY_SIZE)->setCurrentIndex(c.display);
      Item<QComboBox>(&sheet.m_pageBasic, IDC_PHOTO_SIZE)->setCurrentIndex(c.photo);
      return IDOK;
    });
    CRect view;
    frame->m_wndView.GetClientRect(&view);
    EXPECT_EQ(view.Width(), c.cx != 0 ? c.cx : odd.Width()) << c.display;
    EXPECT_EQ(view.Height(), c.cy != 0 ? c.cy : odd.Height()) << c.display;
    EXPECT_EQ(AppSettings.DisplaySize, c.display);
    EXPECT_EQ(AppSettings.PhotoSize, c.photo);
    if (c.photo == 4) {
      EXPECT_EQ(g_picParam.nWidth, 1) << "photo buffer touched";
      EXPECT_EQ(g_photoBuffers, 0);
      // The real width is put back just in this branch; in the other one OK has written a new
      // record over the marker.
      g_picParam.nWidth = width;
    } else {
      EXPECT_EQ(g_picParam.nWidth, PhotoSizeFromIndex(c.photo).cx);
      EXPECT_EQ(g_picParam.nHeight, PhotoSizeFromIndex(c.photo).cy);
      EXPECT_EQ(g_photoBuffers, 1);
    }
  }
  // The allocator hook is global, so it is taken out again for the tests that follow.
  SetPhotoBufferAllocatorForTesting(nullptr);
}

TEST_F(SettingsSheetTest, BrowseFolder_TrailingSeparatorOnce_SameOrCancelChangesNothing_ListsReloaded) {
  const std::string chosen = quor::test::FreshDir("chosen").string();
  // Only a superuser can write into "/": otherwise the picker refuses it.
  const bool rootWritable = ::access("/", W_OK | X_OK) == 0;
  // chooser answer, chosen folder -> the page's folder afterwards
  const struct {
    // The root folder already ends in a separator and must stay "/", not become "//". In the last
    // row the chooser fills in a path but answers Cancel, so the path has to be ignored.
    INT_PTR answer;
    std::string picked;
    std::string shown;
  } cases[] = {
      {IDOK, chosen, chosen + "/"},
      {IDOK, "/", rootWritable ? "/" : m_album},
      {IDOK, m_album, m_album},  // the same folder: nothing changes
      {IDCANCEL, chosen, m_album},
  };
  OpenWithConfig();
  for (const auto& c : cases) {
    std::string start, shown;
    // Neither a list index nor the -1 for no selection, so a callback that did not run is noticed.
    int displayAfter = -2;
    folder = [&](ModalRequest& r) {
      // The path that comes in is the chooser's start folder; it is saved before the answer
      // overwrites it.
      start = r.path;
      r.path = c.picked;
      return c.answer;
    };
    quor::test::MessageBoxRecorder boxes;
    Settings([&](CConfigSheet& sheet) {
      CBasicCfgPage& page = sheet.m_pageBasic;
      // A list choice not yet read back…
      Item<QComboBox>(&page, IDC_DISPLAY_SIZE)->setCurrentIndex(0);
      Click(&page, IDC_BROWSE_FOLDER);
      shown = Item<QLineEdit>(&page, IDC_ALBUM_FOLDER)->text().toStdString();
      // The display choice of 0 has not been read from the list yet. Showing a new folder
      // refreshes the page from its own values and brings back 4; with the same folder or Cancel
      // the 0 stays.
      displayAfter = Item<QComboBox>(&page, IDC_DISPLAY_SIZE)->currentIndex();
      return IDOK;
    });
    EXPECT_EQ(start, m_album) << c.picked;
    EXPECT_EQ(shown, c.shown) << c.picked;
    EXPECT_EQ(AppSettings.FoldPath, c.shown) << c.picked;
    // …is reloaded from the page's value when a new folder is shown.
    EXPECT_EQ(displayAfter, shown != m_album ? 4 : 0) << c.picked;
    // A refused folder is reported in one message box; the other answers show none.
    EXPECT_EQ(boxes.texts.size(), c.picked == "/" && !rootWritable ? 1u : 0u) << c.picked;
    // OK stored the folder and the size of this case, and the next one expects to start from the
    // originals.
    AppSettings.FoldPath = m_album;
    AppSettings.DisplaySize = 4;
  }
}

TEST_F(SettingsSheetTest, StoredValuesOutsideListsAndGroups_NothingSelected_OkStoresMinusOne) {
  // stored display, photo, frequency, zoom (all outside their lists or groups)
  const struct {
    // The first row is one past each end: the display list ends at 12, the photo list at 15, the
    // frequency buttons at 1 and the zoom buttons at 3. The second row adds negative and far
    // larger values.
    int display, photo, frequency, zoom;
  } cases[] = {{13, 16, 2, 4}, {-3, 99, -1, -7}};
  OpenWithConfig();
  for (const auto& c : cases) {
    AppSettings.DisplaySize = c.display;
    AppSettings.PhotoSize = c.photo;
    AppSettings.Frequency = c.frequency;
    AppSettings.ZoomOut = c.zoom;
    Settings([&](CConfigSheet& sheet) {
      CBasicCfgPage& page = sheet.m_pageBasic;
      EXPECT_EQ(Item<QComboBox>(&page, IDC_DISPLAY_SIZE)->currentIndex(), -1);
      EXPECT_EQ(Item<QComboBox>(&page, IDC_PHOTO_SIZE)->currentIndex(), -1);
      // The ids from the 50 Hz button to the 4x button are consecutive, so one loop covers both
      // radio groups.
      for (UINT id = IDC_FREQ_50HZ; id <= IDC_ZOOM_4X; ++id)
        EXPECT_FALSE(Item<QRadioButton>(&page, id)->isChecked()) << id;
      return IDOK;
    });
    // OK reads back "nothing selected" as -1, so the original number is lost even though the user
    // touched nothing.
    EXPECT_EQ(AppSettings.DisplaySize, -1);
    EXPECT_EQ(AppSettings.PhotoSize, -1);
    EXPECT_EQ(AppSettings.Frequency, -1);
    EXPECT_EQ(AppSettings.ZoomOut, -1);
    const std::string onDisk = ConfigOnDisk();
    for (const char* name : {"DisplaySize", "PhotoSize", "Frequency", "ZoomOut"})
      EXPECT_NE(onDisk.find(std::string("<") + name + ">-1</"), std::string::npos) << name;
  }
}

// ---------------------------------------------------------------------------
// The video adjustment page

class VideoPageTest : public SettingsSheetTest {
 protected:
  void SetUp() override {
    SettingsSheetTest::SetUp();
    // Set after the base SetUp and before the frame opens. Each row exercises a different case:
    // contrast has a range but no readable value, hue reports flags 1 where the others report 2,
    // and gamma has no range at all.
    controls = {
        {VideoProcAmp_Brightness, {-64, 64, 1, 0, 3, -12, 2}},
        {VideoProcAmp_Contrast, {0, 64, 2, 32, 2, 40, 2, false, true}},  // value unreadable
        {VideoProcAmp_Hue, {-180, 180, 10, 0, 3, 5, 1}},                  // automatic
        {VideoProcAmp_Saturation, {0, 128, 4, 64, 2, 70, 2}},
        {VideoProcAmp_Sharpness, {0, 7, 1, 3, 2, 3, 2}},
        {VideoProcAmp_Gamma, {0, 0, 0, 0, 0, 0, 0, true}},  // not supported
        {VideoProcAmp_BacklightCompensation, {0, 2, 1, 1, 2, 0, 2}},
    };
  }
};

TEST_F(VideoPageTest, Opens_RowsFromTheCamera_UnsupportedRowDisabled) {
  OpenWithConfig();
  Settings([&](CConfigSheet& sheet) {
    COtherCfgPage& page = VideoPage(sheet);
    // row -> min, max, page size, position, box, enabled
    const struct {
      // The page step is the camera's step. Contrast shows its default 32, since its value 40
      // cannot be read, and hue shows 5 although that is not a multiple of its step 10.
      int min, max, pageStep, pos;
      std::string box;
      bool enabled;
    } rows[] = {{-64, 64, 1, -12, "-12", true}, {0, 64, 2, 32, "32", true}, {-180, 180, 10, 5, "5", true},
                {0, 128, 4, 70, "70", true},    {0, 7, 1, 3, "3", true},    {0, 100, 20, 0, "", false},
                {0, 2, 1, 0, "0", true}};
    for (int i = 0; i < COtherCfgPage::kRows; ++i) {
      QSlider* s = Slider(&page, i);
      // The limits of the disabled gamma row are not compared; what counts there is that it is
      // disabled and its box empty.
      if (rows[i].enabled) {
        EXPECT_EQ(s->minimum(), rows[i].min) << i;
        EXPECT_EQ(s->maximum(), rows[i].max) << i;
        EXPECT_EQ(s->pageStep(), rows[i].pageStep) << i;
        EXPECT_EQ(s->sliderPosition(), rows[i].pos) << i;
      }
      EXPECT_EQ(s->isEnabled(), rows[i].enabled) << i;
      EXPECT_EQ(Box(&page, i), rows[i].box) << i;
      EXPECT_EQ(Item<QLineEdit>(&page, IDC_BRIGHTNESS_VALUE + static_cast<UINT>(i))->isEnabled(), rows[i].enabled);
      // The value box is attached to the slider as the buddy on its right or lower side, which is
      // what FALSE selects.
      EXPECT_EQ(page.m_sliders[i].GetBuddy(FALSE), page.GetDlgItem(static_cast<int>(IDC_BRIGHTNESS_VALUE) + i)) << i;
    }
    return IDCANCEL;
  });
  EXPECT_THAT(world.log.Matching("ProcAmp.Set"), IsEmpty());
}

TEST_F(VideoPageTest, ThumbMoves_EachNotificationWritesTheCameraWithItsReportedFlags_CancelKeepsIt) {
  OpenWithConfig();
  Settings([&](CConfigSheet& sheet) {
    COtherCfgPage& page = VideoPage(sheet);
    Slider(&page, 0)->triggerAction(QAbstractSlider::SliderPageStepAdd);    // Page Down: one step of 1
    EXPECT_EQ(Box(&page, 0), "-11");
    // Hue goes from 5 down by its step 10 to -5, and the write carries the flags 1 that the camera
    // reported for it.
    Slider(&page, 2)->triggerAction(QAbstractSlider::SliderPageStepSub);    // Page Up: one step of 10
    // An arrow key moves by 1 and ignores the camera's step of 4, so saturation goes from 70 to
    // 71.
    Slider(&page, 3)->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // an arrow key: the line size
    Slider(&page, 3)->setSliderPosition(100);                               // dragging the thumb
    EXPECT_EQ(Box(&page, 3), "100");
    return IDCANCEL;
  });
  EXPECT_THAT(world.log.Matching("ProcAmp.Set"),
              ElementsAre("ProcAmp.Set 0 -11 2", "ProcAmp.Set 2 -5 1", "ProcAmp.Set 3 71 2", "ProcAmp.Set 3 100 2"));
  // Nothing of the page is stored; reopening shows what the camera holds.
  EXPECT_EQ(ConfigOnDisk(), m_config);
  // The second sheet reads the camera again, and the fake has kept the written values. Cancel did
  // not take them back.
  Settings([&](CConfigSheet& sheet) {
    COtherCfgPage& page = VideoPage(sheet);
    EXPECT_EQ(Box(&page, 0), "-11");
    EXPECT_EQ(Box(&page, 3), "100");
    return IDOK;
  });
}

TEST_F(VideoPageTest, Default_RowsInOrderWithCameraDefaultsAndCaps_UnsupportedGetsZero) {
  OpenWithConfig();
  Settings([&](CConfigSheet& sheet) {
    COtherCfgPage& page = VideoPage(sheet);
    Click(&page, IDC_DEFAULT);
    // One text per row, top to bottom. The unsupported gamma row, empty until now, shows "0" after
    // the click.
    const char* boxes[] = {"0", "32", "0", "64", "3", "0", "1"};
    for (int i = 0; i < COtherCfgPage::kRows; ++i) EXPECT_EQ(Box(&page, i), boxes[i]) << i;
    EXPECT_EQ(Slider(&page, 6)->sliderPosition(), 1);
    return IDOK;
  });
  // The last number is the control's capability flags, not its current flags: hue goes out with 3
  // although it reports 1. The properties follow the rows, and the last row is property 8, so the
  // numbers jump from 5 to 8.
  EXPECT_THAT(world.log.Matching("ProcAmp.Set"),
              ElementsAre("ProcAmp.Set 0 0 3", "ProcAmp.Set 1 32 2", "ProcAmp.Set 2 0 3", "ProcAmp.Set 3 64 2",
                          "ProcAmp.Set 4 3 2", "ProcAmp.Set 5 0 0", "ProcAmp.Set 8 1 2"));
}

// A camera without controls (reached through libcamera or PipeWire, not its
// V4L2 node): the page says so, and nothing on it looks as if it worked.
TEST_F(VideoPageTest, CameraWithoutControls_PageSaysSo_RowsAndDefaultDisabled) {
  world.camera.procAmp = false;
  OpenWithConfig();
  Settings([&](CConfigSheet& sheet) {
    COtherCfgPage& page = VideoPage(sheet);
    for (int i = 0; i < COtherCfgPage::kRows; ++i) {
      EXPECT_FALSE(Slider(&page, i)->isEnabled()) << i;
      EXPECT_FALSE(Item<QLineEdit>(&page, IDC_BRIGHTNESS_VALUE + static_cast<UINT>(i))->isEnabled()) << i;
      EXPECT_EQ(Box(&page, i), "") << i;
    }
    EXPECT_FALSE(Item<QAbstractButton>(&page, IDC_DEFAULT)->isEnabled());
    EXPECT_EQ(Item<QLabel>(&page, IDC_NO_ADJUSTMENTS)->text().toStdString(), "This camera offers no adjustments.");
    return IDOK;
  });
  EXPECT_THAT(world.log.Matching("ProcAmp."), IsEmpty());
}

// A camera with controls has no such notice.
TEST_F(VideoPageTest, CameraWithControls_NoNotice) {
  OpenWithConfig();
  Settings([&](CConfigSheet& sheet) {
    COtherCfgPage& page = VideoPage(sheet);
    EXPECT_EQ(Item<QLabel>(&page, IDC_NO_ADJUSTMENTS)->text().toStdString(), "");
    EXPECT_TRUE(Item<QAbstractButton>(&page, IDC_DEFAULT)->isEnabled());
    return IDOK;
  });
}

}  // namespace
}  // namespace quor::fakes
