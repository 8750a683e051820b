// Stands in for the driver's property frame (OleCreatePropertyFrame): a
// modal Qt 6 dialog with one tab per page (V4L2 control class) that shows
// every control of the camera and writes each change at once. It runs
// through the class library's modal runner, so tests can answer it.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/media/Controls.h"
#include "platform/media/devices/CaptureFilters.h"
#include "platform/ui/AfxMessage.h"
#include "platform/ui/AfxModal.h"

namespace afx_impl {
QWidget* WidgetOf(HWND hwnd);  // the class library's window registry (Wnd.cpp)
}

namespace quor::media {
namespace {

// The widgets of one control; exactly one of the editors is set.
struct ControlRow {
  CameraControl control;
  QLabel* label = nullptr;
  QSlider* slider = nullptr;
  QLabel* value = nullptr;
  QCheckBox* check = nullptr;
  QComboBox* menu = nullptr;
  QPushButton* button = nullptr;
};

class PropertyFrameDialog : public QDialog {
 public:
  PropertyFrameDialog(QWidget* parent, std::shared_ptr<V4l2Controls> controls, const std::vector<ControlClass>& pages,
                      const std::vector<CameraControl>& all, const QString& title)
      : QDialog(parent), m_controls(std::move(controls)) {
    setObjectName("QuorPropertyFrame");
    setWindowTitle(title);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName("pages");
    layout->addWidget(tabs);
    for (const auto& page : pages) {
      auto* w = new QWidget(tabs);
      auto* grid = new QGridLayout(w);
      int r = 0;
      for (const auto& c : all) {
        if (c.classId != page.id || c.type == ControlType::Other) continue;
        AddRow(w, grid, r++, c);
      }
      grid->setRowStretch(r, 1);
      grid->setColumnStretch(1, 1);
      tabs->addTab(w, QString::fromStdString(page.name));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    layout->addWidget(buttons);
    Refresh();
  }

 private:
  void AddRow(QWidget* page, QGridLayout* grid, int r, const CameraControl& c) {
    m_rows.push_back(std::make_unique<ControlRow>());
    ControlRow* row = m_rows.back().get();
    row->control = c;
    const QString id = QString::number(c.id);
    const QString name = QString::fromStdString(c.name);
    row->label = new QLabel(name, page);
    grid->addWidget(row->label, r, 0);
    switch (c.type) {
      case ControlType::Integer: {
        row->slider = new QSlider(Qt::Horizontal, page);
        row->slider->setObjectName("control-" + id);
        row->slider->setRange(c.minimum, c.maximum);
        row->slider->setSingleStep(c.step);
        // A tenth of the range per page, in whole steps.
        const qint64 span = qint64(c.maximum) - c.minimum;
        row->slider->setPageStep(int(std::max<qint64>(c.step, span / 10 / c.step * c.step)));
        row->value = new QLabel(page);
        row->value->setObjectName("value-" + id);
        row->value->setMinimumWidth(48);
        grid->addWidget(row->slider, r, 1);
        grid->addWidget(row->value, r, 2);
        connect(row->slider, &QSlider::valueChanged, this, [this, row](int v) { Write(row, v); });
        break;
      }
      case ControlType::Boolean:
        row->check = new QCheckBox(page);
        row->check->setObjectName("control-" + id);
        grid->addWidget(row->check, r, 1);
        connect(row->check, &QCheckBox::toggled, this, [this, row](bool on) { Write(row, on ? 1 : 0); });
        break;
      case ControlType::Menu:
      case ControlType::IntegerMenu:
        row->menu = new QComboBox(page);
        row->menu->setObjectName("control-" + id);
        for (const auto& item : c.menu) row->menu->addItem(QString::fromStdString(item.text), item.index);
        grid->addWidget(row->menu, r, 1);
        connect(row->menu, &QComboBox::activated, this,
                [this, row](int i) { Write(row, row->menu->itemData(i).toInt()); });
        break;
      case ControlType::Button:
        row->button = new QPushButton(name, page);
        row->button->setObjectName("control-" + id);
        row->label->setText(QString());
        grid->addWidget(row->button, r, 1);
        connect(row->button, &QPushButton::clicked, this, [this, row] { Write(row, 1); });
        break;
      case ControlType::Other:
        break;
    }
  }

  // Each change goes to the camera at once; then every row is read back,
  // because a write can change others (an automatic mode greys its control).
  void Write(ControlRow* row, std::int32_t value) {
    if (m_refreshing) return;
    m_controls->WriteControl(row->control.id, value);
    Refresh();
  }

  void Refresh() {
    m_refreshing = true;
    for (auto& row : m_rows) {
      CameraControl now;
      const bool ok = SUCCEEDED(m_controls->QueryControl(row->control.id, &now));
      if (ok) row->control = now;
      const CameraControl& c = row->control;
      const bool enabled = ok && !c.Inactive() && !c.ReadOnly();
      if (row->slider) {
        if (c.hasValue) row->slider->setValue(c.value);
        row->slider->setEnabled(enabled);
        row->value->setText(c.hasValue ? QString::number(c.value) : QString());
        row->value->setEnabled(enabled);
      } else if (row->check) {
        if (c.hasValue) row->check->setChecked(c.value != 0);
        row->check->setEnabled(enabled);
      } else if (row->menu) {
        const int i = row->menu->findData(c.value);
        if (c.hasValue && i >= 0) row->menu->setCurrentIndex(i);
        row->menu->setEnabled(enabled);
      } else if (row->button) {
        row->button->setEnabled(ok && !c.Inactive());
      }
      row->label->setEnabled(enabled);
    }
    m_refreshing = false;
  }

  std::shared_ptr<V4l2Controls> m_controls;
  std::vector<std::unique_ptr<ControlRow>> m_rows;
  bool m_refreshing = false;
};

}  // namespace
}  // namespace quor::media

HRESULT OleCreatePropertyFrame(HWND parent, UINT x, UINT y, const char* caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, GUID* pages, LCID, DWORD, void*) {
  using namespace quor::media;
  if (!objects || objectCount == 0 || !objects[0] || (pageCount > 0 && !pages)) return E_INVALIDARG;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return E_UNEXPECTED;  // no window system

  ComPtr<ICameraControlAccess> access;
  if (FAILED(objects[0]->QueryInterface(ICameraControlAccess::kIid, reinterpret_cast<void**>(access.GetAddressOf()))))
    return E_NOINTERFACE;  // not a camera of ours: no driver pages to show
  std::shared_ptr<V4l2Controls> controls = access->CameraControls();
  if (!controls) return E_NOINTERFACE;

  std::vector<CameraControl> all;
  std::vector<ControlClass> classes;
  if (const HRESULT hr = controls->EnumerateControls(&all, &classes); FAILED(hr)) return hr;
  std::vector<ControlClass> shown;
  for (ULONG i = 0; i < pageCount; ++i) {
    std::uint32_t id = 0;
    if (!ControlClassOfPropertyPage(pages[i], &id)) continue;  // a page that is not ours
    for (const auto& k : classes)
      if (k.id == id) shown.push_back(k);
  }
  if (shown.empty()) return E_INVALIDARG;

  // Without a caption the frame is named after the device, as driver pages are.
  const std::string device = access->DeviceName();
  const std::string title = caption && *caption ? std::string(caption) : device.empty() ? "Properties" : device + " Properties";
  QWidget* owner = parent ? afx_impl::WidgetOf(parent) : nullptr;
  PropertyFrameDialog dialog(owner, controls, shown, all, QString::fromStdString(title));
  // The position is in the parent's client coordinates.
  if (owner) dialog.move(owner->mapToGlobal(QPoint(int(x), int(y))));

  ModalRequest request;
  request.kind = ModalKind::PropertyFrame;
  request.caption = title;
  request.runDefault = [&dialog](ModalRequest&) -> INT_PTR {
    return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
  };
  AfxRunModal(request);
  return S_OK;
}
