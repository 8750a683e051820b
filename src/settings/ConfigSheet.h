// The settings sheet (Option/Settings): the basic settings page, then the
// video adjustment page; OK and Cancel only.
#pragma once

#include <string>

#include "platform/ui/AfxDlgs.h"
#include "settings/BasicCfgPage.h"
#include "settings/OtherCfgPage.h"

class CConfigSheet : public CPropertySheet {
 public:
  // UI thread. No parent window, page 0 first.
  explicit CConfigSheet(const std::string& pszCaption);

  CBasicCfgPage m_pageBasic;
  COtherCfgPage m_pageVideo;

 protected:
  BOOL OnInitDialog() override;
  DECLARE_MESSAGE_MAP()
};
