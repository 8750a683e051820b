// The driver's property frame over the virtual camera, on real (offscreen)
// widgets, answered through the modal runner.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "platform/com/ComPtr.h"
#include "platform/media/Media.h"
#include "platform/media/VirtualDevices.h"
#include "platform/ui/AfxWin.h"
#include "support/GuiTestUtil.h"

namespace {

using quor::test::ModalRecorder;
using quor::test::WidgetOf;

// Looks the dialog up by object name among the top-level widgets, so it needs no handle from the
// call that opened it. Null means no frame is open, which a test also uses to prove that it was
// closed.
QDialog* OpenFrame() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "QuorPropertyFrame") return qobject_cast<QDialog*>(w);
  return nullptr;
}

// Widgets carry the decimal control id in their object name, as in "control-42" for id 42.
// findChild also filters on W, so a control shown as another widget type comes back null, just
// like a missing one.
template <class W>
W* Control(QDialog* d, std::uint32_t id) {
  return d->template findChild<W*>("control-" + QString::number(id));
}

class PropertyFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    quor::media::RegisterMediaClasses();
    quor::media::EnableVirtualDevices(true);
    ComPtr<ICreateDevEnum> devEnum;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, ICreateDevEnum::kIid,
                               reinterpret_cast<void**>(devEnum.GetAddressOf())),
              S_OK);
    ComPtr<IEnumMoniker> e;
    ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, e.GetAddressOf(), 0), S_OK);
    IMoniker* m = nullptr;
    // The camera pointer is tested before Next, so once it is bound no further moniker is fetched
    // that would then need a Release.
    while (!camera && e->Next(1, &m, nullptr) == S_OK) {
      char* name = nullptr;
      m->GetDisplayName(nullptr, nullptr, &name);
      if (std::string(name) == "@device:pnp:quor-virtual:camera1")
        m->BindToObject(nullptr, nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(camera.GetAddressOf()));
      CoTaskMemFree(name);
      m->Release();
    }
    ASSERT_TRUE(camera);
    ASSERT_EQ(camera->QueryInterface(IAMVideoProcAmp::kIid, reinterpret_cast<void**>(amp.GetAddressOf())), S_OK);
    ComPtr<ISpecifyPropertyPages> spp;
    ASSERT_EQ(camera->QueryInterface(ISpecifyPropertyPages::kIid, reinterpret_cast<void**>(spp.GetAddressOf())), S_OK);
    ASSERT_EQ(spp->GetPages(&pages), S_OK);
    ASSERT_TRUE(owner.CreateEx(0, "", "owner", WS_OVERLAPPED, 100, 80, 400, 300, nullptr, nullptr));
    owner.ShowWindow(SW_SHOW);
  }
  // Runs even after a failed assertion in SetUp. The value-initialised pages leave pElems null
  // until GetPages fills it, and CoTaskMemFree accepts null.
  void TearDown() override { CoTaskMemFree(pages.pElems); }

  HRESULT Open() {
    IUnknown* objects[] = {camera.Get()};
    return OleCreatePropertyFrame(owner.m_hWnd, 30, 30, nullptr, 1, objects, pages.cElems, pages.pElems, 0, 0,
                                  nullptr);
  }

  ComPtr<IBaseFilter> camera;
  ComPtr<IAMVideoProcAmp> amp;
  CAUUID pages{};
  CWnd owner;
};

TEST_F(PropertyFrame, ShowsEveryControl_WritesAtOnce_GreysInactive) {
  ModalRecorder runner;
  // The checks below run inside the callback, while the frame is up. Without this flag a callback
  // that never ran would let the test pass.
  bool ran = false;
  runner.onRequest = [&](ModalRequest& r) -> INT_PTR {
    ran = true;
    EXPECT_EQ(r.kind, ModalKind::PropertyFrame);
    EXPECT_EQ(r.caption, "Quor Virtual Camera Properties");
    QDialog* d = OpenFrame();
    // A plain return with ADD_FAILURE, because the ASSERT macros return void and this lambda
    // returns INT_PTR.
    if (!d) {
      ADD_FAILURE() << "no frame";
      return IDCANCEL;
    }
    EXPECT_EQ(d->parentWidget(), WidgetOf(&owner));
    EXPECT_EQ(d->pos(), WidgetOf(&owner)->mapToGlobal(QPoint(30, 30)));
    auto* tabs = d->findChild<QTabWidget*>("pages");
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "User Controls");
    EXPECT_EQ(tabs->tabText(1), "Camera Controls");

    // Integer -> slider with its value; the write reaches the camera at once.
    auto* brightness = Control<QSlider>(d, V4L2_CID_BRIGHTNESS);
    EXPECT_EQ(brightness->minimum(), -64);
    EXPECT_EQ(brightness->maximum(), 64);
    // setValue emits valueChanged before it returns, so the camera can be read on the next lines
    // without running an event loop.
    brightness->setValue(40);
    LONG v = 0, flags = 0;
    EXPECT_EQ(amp->Get(VideoProcAmp_Brightness, &v, &flags), S_OK);
    EXPECT_EQ(v, 40);
    EXPECT_EQ(d->findChild<QLabel*>("value-" + QString::number(V4L2_CID_BRIGHTNESS))->text(), "40");

    // Boolean -> check box; its automatic mode greys the manual control, and the frame reads that back.
    auto* autoWb = Control<QCheckBox>(d, V4L2_CID_AUTO_WHITE_BALANCE);
    auto* temperature = Control<QSlider>(d, V4L2_CID_WHITE_BALANCE_TEMPERATURE);
    EXPECT_TRUE(autoWb->isChecked());
    EXPECT_FALSE(temperature->isEnabled());
    autoWb->setChecked(false);
    EXPECT_TRUE(temperature->isEnabled());

    // Menu -> list.
    auto* plf = Control<QComboBox>(d, V4L2_CID_POWER_LINE_FREQUENCY);
    EXPECT_EQ(plf->count(), 3);
    EXPECT_EQ(plf->currentText(), "50 Hz");
    // Selecting a row from code does not emit activated, which Qt reserves for the user's choice,
    // so the signal is sent by hand. Row 2 reaches the camera as value 2.
    emit plf->activated(2);
    EXPECT_EQ(amp->Get(VideoProcAmp_PowerLineFrequency, &v, &flags), S_OK);
    EXPECT_EQ(v, 2);
    auto* exposureMode = Control<QComboBox>(d, V4L2_CID_EXPOSURE_AUTO);
    auto* exposure = Control<QSlider>(d, V4L2_CID_EXPOSURE_ABSOLUTE);
    EXPECT_FALSE(exposure->isEnabled());
    // The row is looked up by the menu value stored with it, since a menu with gaps has rows that
    // differ from its values.
    emit exposureMode->activated(exposureMode->findData(V4L2_EXPOSURE_MANUAL));
    EXPECT_TRUE(exposure->isEnabled());

    // Button -> button.
    auto* pan = Control<QPushButton>(d, V4L2_CID_PAN_RESET);
    EXPECT_NE(pan, nullptr);
    if (pan) pan->click();

    // Changes made elsewhere while the frame is open show after the next write.
    EXPECT_EQ(amp->Set(VideoProcAmp_Contrast, 10, VideoProcAmp_Flags_Manual), S_OK);
    // The slider stands at 40, so 0 is a real change; setting the value it already has would emit
    // nothing and the frame would not re-read the contrast.
    brightness->setValue(0);
    EXPECT_EQ(Control<QSlider>(d, V4L2_CID_CONTRAST)->value(), 10);
    return IDOK;
  };
  EXPECT_EQ(Open(), S_OK);
  EXPECT_TRUE(ran);
  EXPECT_EQ(OpenFrame(), nullptr) << "closed when the call returns";
}

TEST_F(PropertyFrame, NotOurPagesOrObjects_FailWithoutShowing) {
  ModalRecorder runner;
  IUnknown* objects[] = {camera.Get()};
  GUID foreign = MakeGuid("{71F96464-0000-0000-0000-000000000000}");
  EXPECT_EQ(OleCreatePropertyFrame(owner.m_hWnd, 30, 30, nullptr, 1, objects, 1, &foreign, 0, 0, nullptr),
            E_INVALIDARG);
  // The array is valid but its stated length is zero, so the count alone must cause the refusal.
  EXPECT_EQ(OleCreatePropertyFrame(owner.m_hWnd, 30, 30, nullptr, 0, objects, pages.cElems, pages.pElems, 0, 0,
                                   nullptr),
            E_INVALIDARG);
  IUnknown* notCamera[] = {amp.Get()};  // the same object: it answers like the filter
  EXPECT_EQ(OleCreatePropertyFrame(owner.m_hWnd, 30, 30, "Camera", 1, notCamera, pages.cElems, pages.pElems, 0, 0,
                                   nullptr),
            S_OK);
  ComPtr<IGraphBuilder> graph;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IGraphBuilder::kIid,
                   reinterpret_cast<void**>(graph.GetAddressOf()));
  IUnknown* other[] = {graph.Get()};
  EXPECT_EQ(OleCreatePropertyFrame(owner.m_hWnd, 30, 30, nullptr, 1, other, pages.cElems, pages.pElems, 0, 0,
                                   nullptr),
            E_NOINTERFACE);
  // Of the four calls only the one that succeeded got as far as the runner; the refused ones left
  // no request. Asserted, because the next line indexes the list.
  ASSERT_EQ(runner.requests.size(), 1u);
  EXPECT_EQ(runner.requests[0].caption, "Camera");
}

// The media layer builds no window itself: without the window system's hook
// there is no frame.
TEST_F(PropertyFrame, NoWindowSystemHook_FailsWithoutShowing) {
  ModalRecorder runner;
  const WindowSystemHooks saved = GetWindowSystemHooks();
  WindowSystemHooks hooks = saved;
  // Only this hook is cleared, so the failure can come from nothing else in the set. The saved
  // hooks go back before the results are checked.
  hooks.runPropertyFrame = nullptr;
  SetWindowSystemHooks(hooks);
  const HRESULT hr = Open();
  SetWindowSystemHooks(saved);
  EXPECT_EQ(hr, E_UNEXPECTED);
  EXPECT_TRUE(runner.requests.empty());
}

}  // namespace
