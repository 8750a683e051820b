// Stands in for the modal loops of the class library (message boxes, dialogs,
// property sheets, common dialogs): every DoModal goes through one
// replaceable runner, so tests answer dialogs without a nested event loop.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/AfxTypes.h"
#include "platform/ui/CharFormat.h"

class CWnd;

enum class ModalKind { MessageBox, Dialog, PropertySheet, FileDialog, FontDialog, FolderDialog, PropertyFrame };

// One modal dialog about to run. The runner plays the user: it reads or
// changes what the request carries and returns the button that ended the
// dialog (IDOK, IDCANCEL, IDYES …).
struct ModalRequest {
  ModalKind kind = ModalKind::Dialog;
  std::string caption;  // window title
  std::string text;     // message boxes: the message
  UINT type = 0;        // message boxes: the MB_ bits
  // Window dialogs and sheets: the dialog, created and initialised. A runner
  // ends it the way a button would, e.g. SendMessage(WM_COMMAND, IDOK).
  CWnd* pDialog = nullptr;
  // File and folder dialogs: in, the initial path; out, the chosen path.
  std::string path;
  std::string directory;  // file dialogs: the folder to start in (empty: none given)
  std::string filter;     // file dialogs: "Name(*.ext)|*.ext||"
  bool save = false;   // file dialogs: a save dialog
  // Font dialogs: in, the format shown; out, the format chosen (a runner
  // changes it to choose another font or colour).
  CHARFORMATW* pCharFormat = nullptr;
  // The real modal loop for this dialog (the default runner calls it).
  std::function<INT_PTR(ModalRequest&)> runDefault;
};

using ModalRunner = std::function<INT_PTR(ModalRequest&)>;

// UI thread. Replaces the runner; nullptr puts the real one back. Returns
// the previous runner so a test can restore it.
ModalRunner AfxSetModalRunner(ModalRunner runner);

// UI thread. Runs one modal dialog through the current runner.
INT_PTR AfxRunModal(ModalRequest& request);
