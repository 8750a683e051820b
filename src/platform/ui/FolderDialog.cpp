// Stands in for the shell's folder chooser; Qt 6 Widgets (QFileDialog in
// directory mode) behind the modal runner.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "platform/ui/AfxFolderDlg.h"
#include "platform/ui/AfxImpl_p.h"

namespace {

// The folder itself, or the nearest existing folder above it.
QString ExistingFolder(const QString& path) {
  QString p = QDir::cleanPath(path);
  while (!p.isEmpty() && !QFileInfo(p).isDir()) {
    const QString up = QFileInfo(p).path();
    if (up == p) return {};
    p = up;
  }
  return p;
}

}  // namespace

INT_PTR AfxBrowseForFolder(CWnd* pParentWnd, const std::string& caption, UINT flags, std::string& path) {
  ModalRequest req;
  req.kind = ModalKind::FolderDialog;
  req.caption = caption;
  req.path = path;
  req.runDefault = [pParentWnd, flags](ModalRequest& r) -> INT_PTR {
    QWidget* parent = pParentWnd != nullptr && pParentWnd->m_hWnd != nullptr
                          ? AfxWndAccess::State(pParentWnd).widget.data()
                          : afx_impl::ModalParent();
    QFileDialog dlg(parent, QString::fromStdString(r.caption), ExistingFolder(QString::fromStdString(r.path)));
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, (flags & BIF_RETURNONLYFSDIRS) != 0);
    // Qt's chooser offers "Create New Folder" unless it is read-only.
    const bool newFolder = (flags & BIF_NEWDIALOGSTYLE) != 0 && (flags & BIF_NONEWFOLDERBUTTON) == 0;
    dlg.setOption(QFileDialog::ReadOnly, !newFolder);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return IDCANCEL;
    r.path = dlg.selectedFiles().constFirst().toStdString();
    return IDOK;
  };
  if (AfxRunModal(req) != IDOK || req.path.empty()) return IDCANCEL;
  // One spelling whatever the runner gave: absolute, no trailing '/' but the root's.
  path = QDir::cleanPath(QDir::current().absoluteFilePath(QString::fromStdString(req.path))).toStdString();
  return IDOK;
}
