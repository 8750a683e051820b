// Stands in for the class library's modal loops, message boxes and file
// dialog; Qt 6 Widgets (QMessageBox, QFileDialog) behind one replaceable runner.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/ui/AfxDlgs.h"
#include "platform/ui/AfxImpl_p.h"

namespace {

// Sends message boxes and file dialogs through one replaceable runner. A caller fills a
// ModalRequest with its inputs and a runDefault callback that shows the Qt dialog, then passes it
// to AfxRunModal. The default runner just calls runDefault; one set through AfxSetModalRunner may
// call it too, or answer by itself by writing into the request and returning an ID code. Because
// results travel back inside the request, CFileDialog::DoModal reads the path from there once the
// runner returns IDOK.
INT_PTR DefaultRunner(ModalRequest& request) {
  return request.runDefault ? request.runDefault(request) : IDCANCEL;
}

ModalRunner& Runner() {
  // Built on first use, so a runner can be set even during static initialisation of another source
  // file.
  static ModalRunner r = DefaultRunner;
  return r;
}

INT_PTR RunQtMessageBox(ModalRequest& req) {
  QMessageBox::Icon icon = QMessageBox::Warning;  // the exclamation sign is the default
  if ((req.type & 0xF0) == MB_ICONERROR) icon = QMessageBox::Critical;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  switch (req.type & 0x0F) {
    case MB_OKCANCEL:
      buttons = QMessageBox::Ok | QMessageBox::Cancel;
      break;
    case MB_YESNO:
      buttons = QMessageBox::Yes | QMessageBox::No;
      break;
    default:
      break;
  }
  QMessageBox box(icon, QString::fromStdString(req.caption), QString::fromStdString(req.text), buttons,
                  afx_impl::ModalParent());
  if ((req.type & 0xF00) == MB_DEFBUTTON2 && (req.type & 0x0F) == MB_YESNO) box.setDefaultButton(QMessageBox::No);
  switch (box.exec()) {
    case QMessageBox::Ok:
      return IDOK;
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    default:
      return IDCANCEL;
  }
}

int QtMessageBoxHandler(const std::string& text, const std::string& caption, UINT type) {
  // The cast gives null both without an application object and with a plain QCoreApplication;
  // creating a widget in either state would abort the process. The runner is not asked on this
  // path, so it sees message boxes only while a QApplication exists.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    // No window system yet (or a console tool): the message still reaches the user.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return IDOK;
  }
  ModalRequest req;
  req.kind = ModalKind::MessageBox;
  req.caption = caption;
  req.text = text;
  req.type = type;
  req.runDefault = RunQtMessageBox;
  return static_cast<int>(AfxRunModal(req));
}

}  // namespace


ModalRunner AfxSetModalRunner(ModalRunner runner) {
  // An empty runner is replaced by the default one, so the stored runner can be called without a
  // check. The previous runner is returned; passing it back in restores it.
  return std::exchange(Runner(), runner ? std::move(runner) : ModalRunner(DefaultRunner));
}

INT_PTR AfxRunModal(ModalRequest& request) {
  // A copy: the runner may replace itself while it runs.
  ModalRunner runner = Runner();
  return runner(request);
}

int AfxQtMessageBox(const std::string& text, const std::string& caption, UINT type) {
  return QtMessageBoxHandler(text, caption, type);
}

namespace afx_impl {

QWidget* ModalParent() {
  // The active window comes first, so a box raised from an open dialog stacks above that dialog
  // and not behind it on the main window.
  if (QWidget* active = QApplication::activeWindow()) return active;
  if (CWinThread* thread = AfxGetThread(); thread != nullptr && thread->m_pMainWnd != nullptr) {
    return AfxWndAccess::State(thread->m_pMainWnd).widget.data();
  }
  // Without a parent, Qt shows the dialog as an independent top-level window.
  return nullptr;
}

}  // namespace afx_impl

// ---------------------------------------------------------------------------

CFileDialog::CFileDialog(BOOL bOpenFileDialog, const std::string& lpszDefExt, const std::string& lpszFileName,
                         DWORD dwFlags, const std::string& lpszFilter, CWnd* pParentWnd, DWORD, BOOL)
    : m_dwFlags(dwFlags), m_bOpen(bOpenFileDialog), m_strFilter(lpszFilter), m_strPath(lpszFileName),
      m_pParent(pParentWnd) {
  // "*.avi", ".avi" and "avi" all name the extension avi.
  std::string ext = lpszDefExt;
  // The star must go before the dot: "*.avi" becomes ".avi" and then "avi". DoModal adds its own
  // dot when it appends the extension.
  if (ext.starts_with("*")) ext.erase(0, 1);
  if (ext.starts_with(".")) ext.erase(0, 1);
  m_strDefExt = ext;
}

// Turns "Video|*.avi;*.mpg|All|*.*||" into "Video (*.avi *.mpg);;All (*.*)": split at the bars,
// join the pieces in pairs, and separate the entries with the ";;" that DoModal splits on.
std::string CFileDialog::QtNameFilters(const std::string& filter) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < filter.size()) {
    const size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::string out;
  // Takes whole pairs only. "A|*.a||" splits into "A", "*.a" and one empty piece, which has no
  // partner and is left out.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    const std::string& name = parts[i];
    std::string patterns = parts[i + 1];
    if (name.empty() && patterns.empty()) break;  // the "||" end
    for (char& c : patterns) {
      if (c == ';') c = ' ';
    }
    std::string entry = name;
    // Qt takes the patterns from a trailing "(…)"; add one unless the name has it.
    if (!(name.ends_with(")") && name.find('(') != std::string::npos &&
          name.substr(name.rfind('(') + 1, name.size() - name.rfind('(') - 2) == patterns)) {
      entry += " (" + patterns + ")";
    }
    if (!out.empty()) out += ";;";
    out += entry;
  }
  return out;
}

INT_PTR CFileDialog::DoModal() {
  ModalRequest req;
  req.kind = ModalKind::FileDialog;
  req.path = m_strPath;
  req.directory = m_ofn.lpstrInitialDir;
  req.filter = m_strFilter;
  req.save = !m_bOpen;
  const std::string defExt = m_strDefExt;
  const DWORD flags = m_dwFlags;
  CWnd* parent = m_pParent;
  req.runDefault = [defExt, flags, parent](ModalRequest& r) -> INT_PTR {
    QWidget* parentWidget = parent != nullptr && parent->m_hWnd != nullptr
                                ? AfxWndAccess::State(parent).widget.data()
                                : afx_impl::ModalParent();
    QFileDialog dlg(parentWidget);
    dlg.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(r.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!r.filter.empty()) dlg.setNameFilters(QString::fromStdString(QtNameFilters(r.filter)).split(";;"));
    if (!defExt.empty()) dlg.setDefaultSuffix(QString::fromStdString(defExt));
    // The replace question comes after the dialog (AskToReplace), once the
    // default extension is on the name: Qt's own would check the typed name.
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!r.directory.empty()) dlg.setDirectory(QString::fromStdString(r.directory));
    if (!r.path.empty()) dlg.selectFile(QString::fromStdString(r.path));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return IDCANCEL;
    r.path = dlg.selectedFiles().constFirst().toStdString();
    return IDOK;
  };
  for (;;) {
    const INT_PTR result = AfxRunModal(req);
    if (result != IDOK || req.path.empty()) return IDCANCEL;
    std::string path = req.path;
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!m_strDefExt.empty() && name.find('.') == std::string::npos) path += "." + m_strDefExt;
    // Not replaced: back to the dialog with the name chosen, as the platform's own does.
    if (!m_bOpen && (flags & OFN_OVERWRITEPROMPT) != 0 && !AskToReplace(path)) {
      req.path = path;
      continue;
    }
    m_strPath = path;
    return IDOK;
  }
}

bool CFileDialog::AskToReplace(const std::string& path) {
  std::error_code ec;
  // Any entry counts, a dangling link too: writing would go through it.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return true;
  const size_t slash = path.rfind('/');
  const QString name = QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
  // Qt's own texts, so that its translations give the user's language.
  ModalRequest req;
  req.kind = ModalKind::MessageBox;
  req.caption = QCoreApplication::translate("QFileDialog", "Save As").toStdString();
  req.text = QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?")
                 .arg(name)
                 .toStdString();
  req.type = MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2;  // No is the default: Return keeps the file
  req.runDefault = RunQtMessageBox;
  return AfxRunModal(req) == IDYES;
}

CString CFileDialog::GetFileName() const {
  const size_t slash = m_strPath.rfind('/');
  return slash == std::string::npos ? m_strPath : m_strPath.substr(slash + 1);
}

CString CFileDialog::GetFileExt() const {
  // Only the text after the last dot counts: "a.tar.gz" gives "gz".
  const std::string name = GetFileName();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}
