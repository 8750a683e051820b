// Stands in for the driver's property frame (OleCreatePropertyFrame): the
// camera's V4L2 controls of the asked pages, described for the window
// system's property-frame hook, which shows them and writes each change at
// once through this file.
#include <memory>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/media/Controls.h"
#include "platform/media/devices/CaptureFilters.h"

namespace quor::media {
namespace {

// The frame's reads and writes, on the camera's controls.
class ControlsSource : public IPropertyFrameSource {
 public:
  explicit ControlsSource(std::shared_ptr<V4l2Controls> controls) : m_controls(std::move(controls)) {}

  PropertyFrameValue Read(std::uint32_t id) override {
    PropertyFrameValue v;
    CameraControl c;
    v.read = SUCCEEDED(m_controls->QueryControl(id, &c));
    if (!v.read) return v;
    v.hasValue = c.hasValue;
    v.value = c.value;
    v.inactive = c.Inactive();
    v.readOnly = c.ReadOnly();
    return v;
  }
  void Write(std::uint32_t id, std::int32_t value) override { m_controls->WriteControl(id, value); }

 private:
  std::shared_ptr<V4l2Controls> m_controls;
};

// One row of the frame, or false for a control the frame does not show.
bool Describe(const CameraControl& c, PropertyFrameControl* row) {
  using Kind = PropertyFrameControl::Kind;
  switch (c.type) {
    case ControlType::Integer: row->kind = Kind::Slider; break;
    case ControlType::Boolean: row->kind = Kind::Check; break;
    case ControlType::Menu:
    case ControlType::IntegerMenu: row->kind = Kind::Menu; break;
    case ControlType::Button: row->kind = Kind::Button; break;
    case ControlType::Other: return false;
  }
  row->id = c.id;
  row->name = c.name;
  row->minimum = c.minimum;
  row->maximum = c.maximum;
  row->step = c.step;
  row->hasValue = c.hasValue;
  row->value = c.value;
  for (const auto& item : c.menu) row->menu.emplace_back(item.index, item.text);
  return true;
}

}  // namespace
}  // namespace quor::media

HRESULT OleCreatePropertyFrame(HWND parent, UINT x, UINT y, const char* caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, GUID* pages, LCID, DWORD, void*) {
  using namespace quor::media;
  if (!objects || objectCount == 0 || !objects[0] || (pageCount > 0 && !pages)) return E_INVALIDARG;
  const auto run = GetWindowSystemHooks().runPropertyFrame;
  if (!run) return E_UNEXPECTED;  // no window system

  ComPtr<ICameraControlAccess> access;
  if (FAILED(objects[0]->QueryInterface(ICameraControlAccess::kIid, reinterpret_cast<void**>(access.GetAddressOf()))))
    return E_NOINTERFACE;  // not a camera of ours: no driver pages to show
  std::shared_ptr<V4l2Controls> controls = access->CameraControls();
  if (!controls) return E_NOINTERFACE;

  std::vector<CameraControl> all;
  std::vector<ControlClass> classes;
  if (const HRESULT hr = controls->EnumerateControls(&all, &classes); FAILED(hr)) return hr;
  PropertyFrameRequest request;
  for (ULONG i = 0; i < pageCount; ++i) {
    std::uint32_t id = 0;
    if (!ControlClassOfPropertyPage(pages[i], &id)) continue;  // a page that is not ours
    for (const auto& k : classes) {
      if (k.id != id) continue;
      PropertyFramePage page{k.name, {}};
      for (const auto& c : all) {
        PropertyFrameControl row;
        if (c.classId == k.id && Describe(c, &row)) page.controls.push_back(std::move(row));
      }
      request.pages.push_back(std::move(page));
    }
  }
  if (request.pages.empty()) return E_INVALIDARG;

  // Without a caption the frame is named after the device, as driver pages are.
  const std::string device = access->DeviceName();
  request.title = caption && *caption ? std::string(caption) : device.empty() ? "Properties" : device + " Properties";
  request.parent = parent;
  request.x = int(x);
  request.y = int(y);
  ControlsSource source(controls);
  request.source = &source;
  return run(request);
}
