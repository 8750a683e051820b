// The driver's property frame behind the window-system hook: the rows a
// description asks for, writes at once, and what a failed read-back shows.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "platform/ui/AfxWin.h"
#include "support/GuiTestUtil.h"

namespace {

using quor::test::ModalRecorder;
using Kind = PropertyFrameControl::Kind;

// A camera whose controls hold what was written; `failReads` makes every
// read fail, as after the device is pulled out.
class ScriptedSource : public IPropertyFrameSource {
 public:
  // Reads come from the maps that Write() updates, so a read-back shows the last written value. A
  // row of kind Button reads back with `hasValue` false.
  PropertyFrameValue Read(std::uint32_t id) override {
    PropertyFrameValue v;
    // Returns before `read` is set, so the caller gets the default record and no value from the
    // maps.
    if (failReads) return v;
    v.read = true;
    v.hasValue = kinds[id] != Kind::Button;
    v.value = values[id];
    // The presence of the key counts, not the bool stored under it: an entry holding false would
    // also make the row inactive.
    v.inactive = inactive.count(id) != 0;
    return v;
  }
  // Logs the write before storing it, so `writes` keeps the order of calls while `values` keeps
  // just the latest value for each id. `failReads` has no effect here.
  void Write(std::uint32_t id, std::int32_t value) override {
    writes.emplace_back(id, value);
    values[id] = value;
  }

  std::map<std::uint32_t, Kind> kinds;
  std::map<std::uint32_t, std::int32_t> values;
  std::map<std::uint32_t, bool> inactive;
  std::vector<std::pair<std::uint32_t, std::int32_t>> writes;
  bool failReads = false;
};

// Every row gets the range -10 to 10 with step 2, whatever its kind. The menu entries use values 0
// to 2 that equal their positions, so a chosen index and the written value are the same number.
PropertyFrameControl Row(std::uint32_t id, Kind kind, const char* name, std::int32_t value) {
  PropertyFrameControl c;
  c.id = id;
  c.kind = kind;
  c.name = name;
  c.minimum = -10;
  c.maximum = 10;
  c.step = 2;
  c.hasValue = kind != Kind::Button;
  c.value = value;
  if (kind == Kind::Menu) c.menu = {{0, "Off"}, {1, "50 Hz"}, {2, "60 Hz"}};
  return c;
}

// Finds the frame by object name among the top-level widgets. Null means no frame is open, which
// the tests use both to stop early and to check that the frame is gone after the call.
QDialog* OpenFrame() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "QuorPropertyFrame") return qobject_cast<QDialog*>(w);
  return nullptr;
}

// Controls are found by object name, such as "control-3" for id 3, and by type. A wrong id or a
// wrong widget class both give null.
template <class W>
W* Control(QDialog* d, std::uint32_t id) {
  return d->template findChild<W*>("control-" + QString::number(id));
}

class PropertyFrameHook : public ::testing::Test {
 protected:
  void SetUp() override {
    request.title = "Cam Properties";
    request.pages = {{"User Controls", {Row(1, Kind::Slider, "Brightness", 4), Row(2, Kind::Check, "Auto", 1)}},
                     {"Camera Controls", {Row(3, Kind::Menu, "Power Line", 1), Row(4, Kind::Button, "Reset", 0)}}};
    // Seeds the source from the same rows as the description, so a read before any write agrees
    // with what the request says.
    for (const auto& page : request.pages)
      for (const auto& c : page.controls) {
        source.kinds[c.id] = c.kind;
        source.values[c.id] = c.value;
      }
    // The request holds a pointer to the fixture's own source, so a test can change the source
    // while the frame is open.
    request.source = &source;
  }

  HRESULT Run() { return GetWindowSystemHooks().runPropertyFrame(request); }

  ScriptedSource source;
  PropertyFrameRequest request;
};

TEST_F(PropertyFrameHook, RowsFollowTheDescription_WritesGoToTheSourceAtOnce) {
  ModalRecorder runner;
  runner.onRequest = [&](ModalRequest& r) -> INT_PTR {
    EXPECT_EQ(r.kind, ModalKind::PropertyFrame);
    EXPECT_EQ(r.caption, "Cam Properties");
    QDialog* d = OpenFrame();
    if (!d) {
      ADD_FAILURE() << "no frame";
      return IDCANCEL;
    }
    auto* tabs = d->findChild<QTabWidget*>("pages");
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), "Camera Controls");
    auto* slider = Control<QSlider>(d, 1);
    EXPECT_EQ(std::make_pair(slider->minimum(), slider->maximum()), std::make_pair(-10, 10));
    EXPECT_EQ(slider->value(), 4);
    EXPECT_TRUE(Control<QCheckBox>(d, 2)->isChecked());
    auto* menu = Control<QComboBox>(d, 3);
    EXPECT_EQ(menu->count(), 3);
    EXPECT_EQ(menu->currentText(), "50 Hz");

    slider->setValue(-6);
    Control<QCheckBox>(d, 2)->setChecked(false);
    // In Qt, `activated` is for user choices and setCurrentIndex() does not emit it, so the signal
    // is emitted by hand.
    emit menu->activated(2);
    Control<QPushButton>(d, 4)->click();
    // One write for each action, in order: the slider's value, 0 for the cleared box, menu entry
    // 2, and 1 for the button press.
    const std::vector<std::pair<std::uint32_t, std::int32_t>> want = {{1, -6}, {2, 0}, {3, 2}, {4, 1}};
    EXPECT_EQ(source.writes, want);

    // A row the camera greys after a write is read back greyed.
    source.inactive[1] = true;
    // The write goes to row 2 but row 1 turns grey, so the read-back after a write covers the
    // other rows too.
    Control<QCheckBox>(d, 2)->setChecked(true);
    EXPECT_FALSE(slider->isEnabled());
    return IDOK;
  };
  EXPECT_EQ(Run(), S_OK);
  EXPECT_EQ(runner.requests.size(), 1u);
  EXPECT_EQ(OpenFrame(), nullptr) << "closed when the call returns";
}

// Reads that fail (the camera is gone) grey every row and keep its last value.
TEST_F(PropertyFrameHook, FailedReadBack_GreysRowsAndKeepsLastValues) {
  ModalRecorder runner;
  runner.onRequest = [&](ModalRequest&) -> INT_PTR {
    QDialog* d = OpenFrame();
    if (!d) {
      ADD_FAILURE() << "no frame";
      return IDCANCEL;
    }
    auto* slider = Control<QSlider>(d, 1);
    // 8 differs from the described 4 and from a default 0, so the later checks can tell a kept
    // value from a reset one.
    slider->setValue(8);
    source.failReads = true;
    // This write sets off the read-back that fails; setting `failReads` alone changes nothing on
    // screen.
    Control<QCheckBox>(d, 2)->setChecked(false);
    EXPECT_EQ(slider->value(), 8);
    EXPECT_EQ(d->findChild<QLabel*>("value-1")->text(), "8");
    for (std::uint32_t id : {1u, 2u, 3u, 4u})
      EXPECT_FALSE(d->findChild<QWidget*>("control-" + QString::number(id))->isEnabled()) << id;
    return IDOK;
  };
  EXPECT_EQ(Run(), S_OK);
}

}  // namespace
