// Stands in for the resource section of a program (menus, accelerator tables,
// string tables, icons) and the calls that load from it; plain C++ tables
// that the program's resource library registers at start.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/ui/AfxTypes.h"

// One entry of a menu resource: a string item (id, text), a separator
// (MF_SEPARATOR) or a drop-down (MF_POPUP with its items).
struct MenuTemplateItem {
  UINT flags = MF_STRING;
  UINT id = 0;
  std::string text;
  std::vector<MenuTemplateItem> items;  // drop-down only
};

// Registration, once at start, by the program's resource library (and by
// tests). The data are copied.
void AfxRegisterMenu(UINT id, std::vector<MenuTemplateItem> items);
void AfxRegisterAccelerators(UINT id, std::vector<ACCEL> table);
void AfxRegisterString(UINT id, std::string text);
// `image` is PNG (or any format Qt reads) data; it must outlive the process's use.
void AfxRegisterIcon(UINT id, std::span<const BYTE> image);

// UI thread. The string resource, or "" when there is none.
std::string AfxLoadString(UINT id);
// The accelerator table, or nullptr.
const std::vector<ACCEL>* AfxFindAccelerators(UINT id);
// The menu resource, or nullptr.
const std::vector<MenuTemplateItem>* AfxFindMenu(UINT id);
// The icon's image data; empty when there is none.
std::span<const BYTE> AfxFindIcon(UINT id);

// The loaders the program calls. Instances are ignored: there is one module.
HMENU LoadMenuW(HINSTANCE instance, UINT id);  // a new menu bar; nullptr when missing
HICON LoadIconW(HINSTANCE instance, UINT id);  // shared for the process; nullptr when missing
HCURSOR LoadCursorW(HINSTANCE instance, const char* name);
HINSTANCE AfxGetResourceHandle();
HINSTANCE AfxGetInstanceHandle();
