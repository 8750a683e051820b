// Stands in for the driver's property frame (OleCreatePropertyFrame) as the
// window system shows it: a modal Qt 6 dialog with one tab per page that
// shows every control the media layer describes and writes each change at
// once. It runs through the modal runner, so tests can answer it.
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

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/ui/AfxImpl_p.h"
#include "platform/ui/AfxModal.h"

namespace {

// The widgets of one control; exactly one of the editors is set.
struct ControlRow {
  PropertyFrameControl control;  // its value is the last one read
  QLabel* label = nullptr;
  QSlider* slider = nullptr;
  QLabel* value = nullptr;
  QCheckBox* check = nullptr;
  QComboBox* menu = nullptr;
  QPushButton* button = nullptr;
};

class PropertyFrameDialog : public QDialog {
 public:
  PropertyFrameDialog(QWidget* parent, const PropertyFrameRequest& request)
      : QDialog(parent), m_source(request.source) {
    setObjectName("QuorPropertyFrame");
    setWindowTitle(QString::fromStdString(request.title));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName("pages");
    layout->addWidget(tabs);
    for (const auto& page : request.pages) {
      auto* w = new QWidget(tabs);
      auto* grid = new QGridLayout(w);
      int r = 0;
      for (const auto& c : page.controls) AddRow(w, grid, r++, c);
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
  using Kind = PropertyFrameControl::Kind;

  void AddRow(QWidget* page, QGridLayout* grid, int r, const PropertyFrameControl& c) {
    m_rows.push_back(std::make_unique<ControlRow>());
    ControlRow* row = m_rows.back().get();
    row->control = c;
    const QString id = QString::number(c.id);
    const QString name = QString::fromStdString(c.name);
    row->label = new QLabel(name, page);
    grid->addWidget(row->label, r, 0);
    switch (c.kind) {
      case Kind::Slider: {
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
      case Kind::Check:
        row->check = new QCheckBox(page);
        row->check->setObjectName("control-" + id);
        grid->addWidget(row->check, r, 1);
        connect(row->check, &QCheckBox::toggled, this, [this, row](bool on) { Write(row, on ? 1 : 0); });
        break;
      case Kind::Menu:
        row->menu = new QComboBox(page);
        row->menu->setObjectName("control-" + id);
        for (const auto& [index, text] : c.menu) row->menu->addItem(QString::fromStdString(text), index);
        grid->addWidget(row->menu, r, 1);
        connect(row->menu, &QComboBox::activated, this,
                [this, row](int i) { Write(row, row->menu->itemData(i).toInt()); });
        break;
      case Kind::Button:
        row->button = new QPushButton(name, page);
        row->button->setObjectName("control-" + id);
        row->label->setText(QString());
        grid->addWidget(row->button, r, 1);
        connect(row->button, &QPushButton::clicked, this, [this, row] { Write(row, 1); });
        break;
    }
  }

  // Each change goes to the camera at once; then every row is read back,
  // because a write can change others (an automatic mode greys its control).
  void Write(ControlRow* row, std::int32_t value) {
    if (m_refreshing) return;
    m_source->Write(row->control.id, value);
    Refresh();
  }

  void Refresh() {
    m_refreshing = true;
    for (auto& row : m_rows) {
      PropertyFrameValue v = m_source->Read(row->control.id);
      // A control that cannot be read keeps showing its last value, greyed.
      if (v.read) {
        row->control.hasValue = v.hasValue;
        row->control.value = v.value;
      } else {
        v.hasValue = row->control.hasValue;
        v.value = row->control.value;
      }
      const bool enabled = v.read && !v.inactive && !v.readOnly;
      if (row->slider) {
        if (v.hasValue) row->slider->setValue(v.value);
        row->slider->setEnabled(enabled);
        row->value->setText(v.hasValue ? QString::number(v.value) : QString());
        row->value->setEnabled(enabled);
      } else if (row->check) {
        if (v.hasValue) row->check->setChecked(v.value != 0);
        row->check->setEnabled(enabled);
      } else if (row->menu) {
        const int i = row->menu->findData(v.value);
        if (v.hasValue && i >= 0) row->menu->setCurrentIndex(i);
        row->menu->setEnabled(enabled);
      } else if (row->button) {
        row->button->setEnabled(v.read && !v.inactive);
      }
      row->label->setEnabled(enabled);
    }
    m_refreshing = false;
  }

  IPropertyFrameSource* m_source;
  std::vector<std::unique_ptr<ControlRow>> m_rows;
  bool m_refreshing = false;
};

}  // namespace

HRESULT AfxRunPropertyFrame(const PropertyFrameRequest& request) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return E_UNEXPECTED;  // no window system
  if (!request.source) return E_POINTER;
  QWidget* owner = request.parent ? afx_impl::WidgetOf(request.parent) : nullptr;
  PropertyFrameDialog dialog(owner, request);
  // The position is in the parent's client coordinates.
  if (owner) dialog.move(owner->mapToGlobal(QPoint(request.x, request.y)));

  ModalRequest modal;
  modal.kind = ModalKind::PropertyFrame;
  modal.caption = request.title;
  modal.runDefault = [&dialog](ModalRequest&) -> INT_PTR {
    return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
  };
  AfxRunModal(modal);
  return S_OK;
}
