// Stands in for the resource section and its loaders (strings, menus,
// accelerators, icons, cursors, window classes); tables in memory, Qt for icons.
#include <QIcon>
#include <QPixmap>

#include <map>
#include <mutex>

#include "platform/ui/AfxImpl_p.h"

// Holds the program's resources in process-wide tables that the register functions fill and the
// find and load functions read, so registration has to come before lookup. Icons are registered as
// encoded bytes and decoded by the first LoadIconW, which caches the handle. Window classes are
// stored under a name built from their settings; FindWndClass turns that name back into the
// settings. The tables take no lock, so registering must not overlap with other access from
// another thread.
struct HICON__ {
  QIcon icon;
};
struct HCURSOR__ {
  int shape;
};

namespace {

struct ResourceTables {
  std::map<UINT, std::vector<MenuTemplateItem>> menus;
  std::map<UINT, std::vector<ACCEL>> accels;
  std::map<UINT, std::string> strings;
  // Views only: the image bytes belong to the caller and must outlive the table entry.
  std::map<UINT, std::span<const BYTE>> icons;
  // Handles point straight into this map, whose nodes stay in place when other ids are added.
  std::map<UINT, HICON__> iconHandles;
  std::map<std::string, afx_impl::WndClass> classes;
};

ResourceTables& Tables() {
  static ResourceTables t;
  return t;
}

HCURSOR__ g_arrowCursor{Qt::ArrowCursor};

}  // namespace

void AfxRegisterMenu(UINT id, std::vector<MenuTemplateItem> items) { Tables().menus[id] = std::move(items); }
void AfxRegisterAccelerators(UINT id, std::vector<ACCEL> table) { Tables().accels[id] = std::move(table); }
void AfxRegisterString(UINT id, std::string text) { Tables().strings[id] = std::move(text); }
void AfxRegisterIcon(UINT id, std::span<const BYTE> image) {
  Tables().icons[id] = image;
  // Drops the icon decoded from the old bytes so that the next LoadIconW decodes the new ones. A
  // handle handed out earlier for this id dangles from here on.
  Tables().iconHandles.erase(id);
}

std::string AfxLoadString(UINT id) {
  auto it = Tables().strings.find(id);
  return it == Tables().strings.end() ? std::string() : it->second;
}

const std::vector<ACCEL>* AfxFindAccelerators(UINT id) {
  auto it = Tables().accels.find(id);
  return it == Tables().accels.end() ? nullptr : &it->second;
}

const std::vector<MenuTemplateItem>* AfxFindMenu(UINT id) {
  auto it = Tables().menus.find(id);
  return it == Tables().menus.end() ? nullptr : &it->second;
}

std::span<const BYTE> AfxFindIcon(UINT id) {
  auto it = Tables().icons.find(id);
  return it == Tables().icons.end() ? std::span<const BYTE>() : it->second;
}

HICON LoadIconW(HINSTANCE, UINT id) {
  auto& handles = Tables().iconHandles;
  if (auto it = handles.find(id); it != handles.end()) return &it->second;
  const std::span<const BYTE> data = AfxFindIcon(id);
  if (data.empty()) return nullptr;
  QPixmap pixmap;
  // The entry is created only after decoding succeeds, so a failure leaves no empty handle in the
  // cache.
  if (!pixmap.loadFromData(data.data(), static_cast<uint>(data.size()))) return nullptr;
  HICON__& h = handles[id];
  h.icon = QIcon(pixmap);
  return &h;
}

HCURSOR LoadCursorW(HINSTANCE, const char* name) {
  // The name is compared by its text, not its address; the arrow is the only cursor known.
  return name != nullptr && std::string_view(name) == IDC_ARROW ? &g_arrowCursor : nullptr;
}

HINSTANCE AfxGetResourceHandle() { return nullptr; }
HINSTANCE AfxGetInstanceHandle() { return nullptr; }

HBRUSH AfxSysColorBrush(int nColorIndex) {
  // The added 1 keeps colour 0 from looking like a null brush. AfxRegisterWndClass takes it off
  // again.
  return reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(nColorIndex + 1));
}

std::string AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON) {
  afx_impl::WndClass cls;
  cls.style = nClassStyle;
  cls.arrowCursor = hCursor == &g_arrowCursor;
  // A brush given as a system colour + 1; other brushes are not used here.
  const auto brush = reinterpret_cast<std::intptr_t>(hbrBackground);
  // Values 1 to 31 stand for colours 0 to 30; anything else, a null brush included, is stored as
  // -1.
  cls.brushColor = brush > 0 && brush <= 31 ? static_cast<int>(brush - 1) : -1;
  // Equal settings give equal names, so registering twice rewrites the same entry. Style 3 with
  // the arrow and colour 5 gives "Afx:3:1:5".
  const std::string name = "Afx:" + std::to_string(nClassStyle) + ":" + std::to_string(cls.arrowCursor) + ":" +
                           std::to_string(cls.brushColor);
  Tables().classes[name] = cls;
  return name;
}

namespace afx_impl {

QIcon IconOf(HICON icon) { return icon != nullptr ? icon->icon : QIcon(); }

WndClass FindWndClass(const std::string& name) {
  auto it = Tables().classes.find(name);
  if (it != Tables().classes.end()) return it->second;
  // The library's default class paints the window colour.
  WndClass cls;
  // An empty name means no class was asked for and gets no background colour; an unknown name gets
  // the window colour.
  cls.brushColor = name.empty() ? -1 : COLOR_WINDOW;
  return cls;
}

}  // namespace afx_impl
