// CChildView: the client window of the main frame; the graph's video window
// is placed into it.
#pragma once

#include "platform/ui/AfxWin.h"

class CChildView : public CWnd {
 public:
  CChildView() = default;
  ~CChildView() override = default;

 protected:
  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  void OnPaint();

  DECLARE_MESSAGE_MAP()
};
