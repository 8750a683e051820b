/*
 * Replaces the COM classes of video capture with mocks, so that a program's own CoCreateInstance
 * calls end up in one FakeCaptureWorld. Registered plain functions forward through a global
 * pointer to the world, which makes each object, keeps it, lets a test hook adjust it and hands
 * out a counted reference. Device enumeration yields monikers, and binding one makes a fake camera
 * or microphone, whose pin interfaces the fake graph builder supplies. Since the world keeps what
 * it made, Leaks can compare the reference counts once the program has let go. The world must
 * outlive its users, and only one can be active at a time.
 */
#include "capture/FakeCaptureWorld.h"

#include <cstring>

#include "contracts/QuorFilters.h"

using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

namespace quor::fakes {

namespace {

// Set for the lifetime of the world; a second world would take over the pointer, and its
// destructor would clear it for both.
FakeCaptureWorld* g_world = nullptr;  // the class registry takes plain functions

HRESULT CreateGraph(REFIID riid, void** ppv) { return g_world->MakeGraph(riid, ppv); }
HRESULT CreateBuilder(REFIID riid, void** ppv) { return g_world->MakeBuilder(riid, ppv); }
HRESULT CreateOverlay(REFIID riid, void** ppv) { return g_world->MakeOverlay(riid, ppv); }
HRESULT CreateReversal(REFIID riid, void** ppv) { return g_world->MakeReversal(riid, ppv); }
HRESULT CreateGrabber(REFIID riid, void** ppv) { return g_world->MakeGrabber(riid, ppv); }
HRESULT CreateDevEnum(REFIID riid, void** ppv) { return g_world->MakeDevEnum(riid, ppv); }

// Serves just the FriendlyName property. A device without a name makes Read fail, which is how a
// test gets an unreadable device name.
class FakePropertyBag final : public com::ComObject<IPropertyBag> {
 public:
  explicit FakePropertyBag(std::optional<std::string> name) : m_name(std::move(name)) {}
  STDMETHOD(Read)(const char* prop, VARIANT* var, IErrorLog*) override {
    if (std::strcmp(prop, "FriendlyName") != 0) return E_INVALIDARG;
    if (!m_name) return E_FAIL;
    var->vt = VT_BSTR;
    // A new string for each Read, since the caller frees it when clearing the VARIANT.
    var->bstrVal = SysAllocString(m_name->c_str());
    return S_OK;
  }
  STDMETHOD(Write)(const char*, VARIANT*) override { return E_ACCESSDENIED; }

 private:
  std::optional<std::string> m_name;
};

}  // namespace

// A stream configuration whose GetFormat reports a VIDEOINFOHEADER of the
// given size (height signed) under the given types.
ComPtr<Nice<mocks::MockStreamConfig>> MakeStreamConfig(const GUID& major, const GUID& format, LONG width, LONG height) {
  auto config = ComPtr<Nice<mocks::MockStreamConfig>>::Attach(new Nice<mocks::MockStreamConfig>);
  ON_CALL(*config.Get(), SetFormat(_)).WillByDefault(Return(E_NOTIMPL));
  // Allocates both blocks anew on each call, because the caller frees the format block and the
  // media type separately. The types and size are captured by value, so later changes to the
  // camera traits do not alter what is reported.
  ON_CALL(*config.Get(), GetFormat(_)).WillByDefault(Invoke([=](AM_MEDIA_TYPE** out) {
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    std::memset(mt, 0, sizeof(*mt));
    mt->majortype = major;
    mt->subtype = MEDIASUBTYPE_YUY2;
    mt->formattype = format;
    mt->cbFormat = sizeof(VIDEOINFOHEADER);
    mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    // Zeroing leaves the fields not set below, such as the frame time and bit rate, at 0.
    std::memset(mt->pbFormat, 0, sizeof(VIDEOINFOHEADER));
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    *out = mt;
    return S_OK;
  }));
  return config;
}

FakeCamera::FakeCamera(const CameraTraits& s, CallLog& log)
    : FakeFilter<>("camera"),
      traits(s),
      config(MakeStreamConfig(s.majorType, s.formatType, s.width, s.height)),
      dropped(ComPtr<Nice<mocks::MockDroppedFrames>>::Attach(new Nice<mocks::MockDroppedFrames>)),
      procAmp(ComPtr<Nice<mocks::MockVideoProcAmp>>::Attach(new Nice<mocks::MockVideoProcAmp>)),
      pages(ComPtr<Nice<mocks::MockSpecifyPropertyPages>>::Attach(new Nice<mocks::MockSpecifyPropertyPages>)) {
  AddPin("Capture", PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE, MEDIATYPE_Video);
  if (traits.previewPin) AddPin("Preview", PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW, MEDIATYPE_Video);
  ON_CALL(*dropped.Get(), GetNumDropped(_)).WillByDefault(Invoke([](LONG* n) {
    *n = 0;
    return S_OK;
  }));
  // Reads the member at each call, so a test can raise delivered while the graph is running.
  ON_CALL(*dropped.Get(), GetNumNotDropped(_)).WillByDefault(Invoke([this](LONG* n) {
    *n = delivered;
    return S_OK;
  }));
  ON_CALL(*procAmp.Get(), GetRange(_, _, _, _, _, _)).WillByDefault(Return(E_NOTIMPL));
  ON_CALL(*procAmp.Get(), Get(_, _, _)).WillByDefault(Return(E_NOTIMPL));
  // Records the raw numbers in the order property, value, flags: Set(0, 128, 2) logs "ProcAmp.Set
  // 0 128 2". The log is held by reference and must outlive the camera.
  ON_CALL(*procAmp.Get(), Set(_, _, _)).WillByDefault(Invoke([&log](LONG prop, LONG value, LONG flags) {
    log.Add("ProcAmp.Set " + std::to_string(prop) + " " + std::to_string(value) + " " + std::to_string(flags));
    return S_OK;
  }));
  ON_CALL(*pages.Get(), GetPages(_)).WillByDefault(Invoke(mocks::ReturnPages(traits.pageCount)));
  // These two are interfaces of the filter itself and are fixed at construction. The stream
  // configuration and dropped-frame counts are instead reached through the builder's
  // FindInterface, which checks their traits at each call.
  if (traits.procAmp) AddInterface(IAMVideoProcAmp::kIid, procAmp.Get());
  if (traits.propertyPages) AddInterface(ISpecifyPropertyPages::kIid, pages.Get());
}

FakeMicrophone::FakeMicrophone(bool streamConfig)
    : FakeFilter<>("microphone"),
      hasConfig(streamConfig),
      config(MakeStreamConfig(MEDIATYPE_Audio, FORMAT_WaveFormatEx, 0, 0)) {
  AddPin("Capture", PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE, MEDIATYPE_Audio);
}

// ---------------------------------------------------------------------------

FakeCaptureWorld::FakeCaptureWorld() {
  // Comes before the registrations, because each creation function uses the pointer without a
  // check.
  g_world = this;
  CoRegisterClass(CLSID_FilterGraph, CreateGraph);
  CoRegisterClass(CLSID_CaptureGraphBuilder2, CreateBuilder);
  CoRegisterClass(CLSID_QuorOverlay, CreateOverlay);
  CoRegisterClass(CLSID_QuorReversal, CreateReversal);
  CoRegisterClass(CLSID_SampleGrabber, CreateGrabber);
  CoRegisterClass(CLSID_SystemDeviceEnum, CreateDevEnum);
  // Answers each box with IDOK, so no dialog blocks a test. The text goes to messages for its
  // content and to the log for its place among the other calls.
  m_previousBox = SetMessageBoxHandler([this](const std::string& text, const std::string&, UINT) {
    messages.push_back(text);
    log.Add("MessageBox " + text);
    return IDOK;
  });
}

FakeCaptureWorld::~FakeCaptureWorld() {
  SetMessageBoxHandler(m_previousBox);
  // Unregistering comes before the pointer is cleared, so no registered class can lead to a null
  // world.
  for (const CLSID& c : {CLSID_FilterGraph, CLSID_CaptureGraphBuilder2, CLSID_QuorOverlay, CLSID_QuorReversal,
                         CLSID_SampleGrabber, CLSID_SystemDeviceEnum})
    CoUnregisterClass(c);
  // Done in the destructor body, while the graphs and all other members still exist.
  for (auto& b : m_builders) b->Reset();
  g_world = nullptr;
}

// The caller's reference comes from QueryInterface alone. The world owns these objects through
// unique_ptr and holds no counted reference, which is why Leaks expects 0 for them.
template <class T>
static HRESULT HandOut(HRESULT result, T* object, REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (FAILED(result)) return result;
  return object->QueryInterface(riid, ppv);
}

HRESULT FakeCaptureWorld::MakeGraph(REFIID riid, void** ppv) {
  // A failing result returns before anything is made, so a failed creation adds no graph to the
  // list.
  if (FAILED(graphResult)) return graphResult;
  m_graphs.push_back(std::make_unique<::testing::NiceMock<MockFilterGraph>>(log));
  // The hook runs before the program gets the object, so expectations set there cover its first
  // call.
  if (onGraph) onGraph(*m_graphs.back());
  return HandOut(S_OK, m_graphs.back().get(), riid, ppv);
}

HRESULT FakeCaptureWorld::MakeBuilder(REFIID riid, void** ppv) {
  if (FAILED(builderResult)) return builderResult;
  m_builders.push_back(std::make_unique<::testing::NiceMock<MockCaptureGraphBuilder>>(log));
  MockCaptureGraphBuilder& b = *m_builders.back();
  // Pin interfaces of the fake capture filters.
  ON_CALL(b, FindInterface(_, _, _, _, _))
      .WillByDefault(Invoke([this](const GUID*, const GUID*, IBaseFilter* filter, REFIID iid, void** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Finds the fake by its dynamic type and ignores the category and media type arguments. A
        // microphone asked for dropped-frame counts, or a filter of another type, falls through to
        // E_NOINTERFACE.
        if (auto* cam = dynamic_cast<FakeCamera*>(filter)) {
          if (iid == IAMStreamConfig::kIid && cam->traits.streamConfig) return cam->config->QueryInterface(iid, out);
          if (iid == IAMDroppedFrames::kIid && cam->traits.droppedFrames) return cam->dropped->QueryInterface(iid, out);
        }
        if (auto* mic = dynamic_cast<FakeMicrophone*>(filter)) {
          if (iid == IAMStreamConfig::kIid && mic->hasConfig) return mic->config->QueryInterface(iid, out);
        }
        return E_NOINTERFACE;
      }));
  // Runs after the default above is set, so a test can replace FindInterface for one builder.
  if (onBuilder) onBuilder(b);
  return HandOut(S_OK, &b, riid, ppv);
}

HRESULT FakeCaptureWorld::MakeOverlay(REFIID riid, void** ppv) {
  if (FAILED(overlayResult)) return overlayResult;
  m_overlays.push_back(std::make_unique<::testing::NiceMock<MockQuorOverlay>>(log));
  if (onOverlay) onOverlay(*m_overlays.back());
  return HandOut(S_OK, m_overlays.back().get(), riid, ppv);
}

HRESULT FakeCaptureWorld::MakeReversal(REFIID riid, void** ppv) {
  if (FAILED(reversalResult)) return reversalResult;
  m_reversals.push_back(std::make_unique<::testing::NiceMock<MockQuorReversal>>(log));
  if (onReversal) onReversal(*m_reversals.back());
  return HandOut(S_OK, m_reversals.back().get(), riid, ppv);
}

HRESULT FakeCaptureWorld::MakeGrabber(REFIID riid, void** ppv) {
  if (FAILED(grabberResult)) return grabberResult;
  m_grabbers.push_back(std::make_unique<::testing::NiceMock<MockSampleGrabber>>(log));
  if (onGrabber) onGrabber(*m_grabbers.back());
  return HandOut(S_OK, m_grabbers.back().get(), riid, ppv);
}

// Unlike the graph objects, the enumerator is a counted mock: the world keeps one reference in
// m_devEnums, and the caller's comes on top.
HRESULT FakeCaptureWorld::MakeDevEnum(REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (FAILED(devEnumResult)) return devEnumResult;
  auto devEnum = ComPtr<Nice<mocks::MockCreateDevEnum>>::Attach(new Nice<mocks::MockCreateDevEnum>);
  ON_CALL(*devEnum.Get(), CreateClassEnumerator(_, _, _))
      .WillByDefault(Invoke([this](REFCLSID category, IEnumMoniker** out, DWORD) {
        *out = nullptr;
        const bool video = category == CLSID_VideoInputDeviceCategory;
        if (!video && category != CLSID_AudioInputDeviceCategory) return S_FALSE;
        log.Add(std::string("DevEnum.CreateClassEnumerator ") + (video ? "video" : "audio"));
        // S_FALSE passes a SUCCEEDED test although the enumerator is null, so callers must compare
        // with S_OK. The lists are read at each call, so devices added or removed by a test show
        // up at the next enumeration.
        if ((video ? videoDevices : audioDevices).empty()) return S_FALSE;  // an empty category
        *out = NewEnumerator(video);
        return S_OK;
      }));
  m_devEnums.push_back(devEnum);
  return devEnum->QueryInterface(riid, ppv);
}

// Each moniker holds its own copy of the device, so it goes on naming that device after a test
// changes the lists. The returned pointer is borrowed: the reference belongs to m_monikers.
IMoniker* FakeCaptureWorld::NewMoniker(const FakeDevice& device, bool video) {
  auto moniker = ComPtr<Nice<mocks::MockMoniker>>::Attach(new Nice<mocks::MockMoniker>);
  ON_CALL(*moniker.Get(), BindToObject(_, _, _, _))
      .WillByDefault(Invoke([this, device, video](IBindCtx*, IMoniker*, REFIID riid, void** ppv) {
        return BindDevice(device, video, riid, ppv);
      }));
  ON_CALL(*moniker.Get(), BindToStorage(_, _, _, _)).WillByDefault(Invoke([device](IBindCtx*, IMoniker*, REFIID riid, void** ppv) {
    *ppv = nullptr;
    if (riid != IPropertyBag::kIid) return E_NOINTERFACE;
    *ppv = static_cast<IPropertyBag*>(new FakePropertyBag(device.name));
    return S_OK;
  }));
  ON_CALL(*moniker.Get(), IsEqual(_)).WillByDefault(Invoke([this, device, video](IMoniker* other) {
    // Compares device id and kind, not addresses, so monikers for "cam0" from two enumerations are
    // equal, while a microphone with the same id is not. A moniker this world did not make has no
    // record and is unequal.
    const MonikerRecord* o = RecordOf(other);
    return o && o->device.id == device.id && o->video == video ? S_OK : S_FALSE;
  }));
  ON_CALL(*moniker.Get(), GetDisplayName(_, _, _)).WillByDefault(Invoke([device](IBindCtx*, IMoniker*, char** name) {
    // For "cam0" the text has 17 characters, so 18 bytes are allocated with the terminator. The
    // caller frees them.
    const std::string text = "@device:fake:" + device.id;
    *name = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
    std::memcpy(*name, text.c_str(), text.size() + 1);
    return S_OK;
  }));
  m_monikers.push_back(MonikerRecord{moniker, device, video});
  return moniker.Get();
}

const MonikerRecord* FakeCaptureWorld::RecordOf(IMoniker* moniker) const {
  for (const auto& r : m_monikers)
    if (static_cast<IMoniker*>(r.moniker.Get()) == moniker) return &r;
  return nullptr;
}

IEnumMoniker* FakeCaptureWorld::NewEnumerator(bool video) {
  // New moniker objects at every enumeration, as the system gives them.
  std::vector<IMoniker*> list;
  for (const auto& d : video ? videoDevices : audioDevices) list.push_back(NewMoniker(d, video));
  m_sequences.push_back(std::make_unique<mocks::MonikerSequence>(std::move(list)));
  // The pointer stays valid when m_sequences grows, because each sequence has its own heap block.
  mocks::MonikerSequence* sequence = m_sequences.back().get();
  auto e = ComPtr<Nice<mocks::MockEnumMoniker>>::Attach(new Nice<mocks::MockEnumMoniker>);
  ON_CALL(*e.Get(), Next(_, _, _)).WillByDefault(Invoke([sequence](ULONG n, IMoniker** out, ULONG* fetched) {
    return sequence->Next(n, out, fetched);
  }));
  ON_CALL(*e.Get(), Reset()).WillByDefault(Invoke([sequence] { return sequence->Reset(); }));
  ON_CALL(*e.Get(), Skip(_)).WillByDefault(Return(E_NOTIMPL));
  m_enums.push_back(e);
  e->AddRef();  // the caller's reference
  return e.Get();
}

HRESULT FakeCaptureWorld::BindDevice(const FakeDevice& device, bool video, REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (device.bindFails) return MK_E_NOOBJECT;
  if (video) {
    // Each bind makes a new camera, even for the same device, with the traits set at that moment.
    // Binding again after a device change therefore adds an entry instead of reusing the old
    // camera.
    m_cameras.push_back(std::make_unique<FakeCamera>(camera, log));
    if (onCamera) onCamera(*m_cameras.back());
    return m_cameras.back()->QueryInterface(riid, ppv);
  }
  m_mics.push_back(std::make_unique<FakeMicrophone>(micStreamConfig));
  return m_mics.back()->QueryInterface(riid, ppv);
}

// Call it once the program has released everything; references still in use are reported as leaks.
// An empty result means that each count is back at its resting value.
std::vector<std::string> FakeCaptureWorld::Leaks() const {
  std::vector<std::string> leaks;
  // Test-owned objects count others' references (0 when all came back);
  // the device mocks count the world's own one too (1).
  auto check = [&leaks](const std::string& what, long refs, long own) {
    // Reports the difference from the resting count: a stream configuration with 3 references, one
    // of them the world's, gives "camera stream config holds 2".
    if (refs != own) leaks.push_back(what + " holds " + std::to_string(refs - own));
  };
  for (const auto& g : m_graphs) check("graph", g->Refs(), 0);
  for (const auto& b : m_builders) check("builder", b->Refs(), 0);
  for (const auto& m : m_monikers) check("moniker " + m.device.id, static_cast<long>(m.moniker->Refs()), 1);
  for (const auto& e : m_enums) check("moniker enumerator", static_cast<long>(e->Refs()), 1);
  for (const auto& d : m_devEnums) check("device enumerator", static_cast<long>(d->Refs()), 1);
  for (const auto& c : m_cameras) {
    check("camera", c->Refs(), 0);
    // The parts are checked apart from their camera, since a program can release the filter and
    // still hold an interface obtained from it.
    check("camera stream config", static_cast<long>(c->config->Refs()), 1);
    check("camera dropped frames", static_cast<long>(c->dropped->Refs()), 1);
    check("camera proc amp", static_cast<long>(c->procAmp->Refs()), 1);
    check("camera pages", static_cast<long>(c->pages->Refs()), 1);
  }
  for (const auto& m : m_mics) {
    check("microphone", m->Refs(), 0);
    check("microphone stream config", static_cast<long>(m->config->Refs()), 1);
  }
  for (const auto& o : m_overlays) check("overlay", o->Refs(), 0);
  for (const auto& r : m_reversals) check("reversal", r->Refs(), 0);
  for (const auto& g : m_grabbers) check("grabber", g->Refs(), 0);
  return leaks;
}

}  // namespace quor::fakes
