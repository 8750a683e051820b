// The language service: UI texts of one language, read from the language
// file Language/<id>.ini of the program directory.
#pragma once

#include <map>
#include <string>

#include "platform/os/Kernel.h"

class CWnd;

// One file per language id, UTF-8, INI style:
//   [MainMenu]            a section; names compare without letter case
//   File=&File            key=value; blanks around both are dropped
//   57665="E&xit"         a value in double quotes keeps its blanks
//   ; or # at line start  a comment
// Dialog texts live in section "ID_<dialog id>": control ids as keys, and
// attributes such as "Title". A malformed line is skipped; entries after a
// malformed section header are skipped up to the next good header, so they
// never land in the wrong section. A later duplicate key wins.
class CQuorLang {
 public:
  // UI thread. The one instance; made on first use, never null.
  static CQuorLang* GetInstance();
  // UI thread, at exit. Destroys the instance; harmless when there is none.
  static void Release();

  // The folder that holds the language files, with its trailing '/'.
  // TRUE when it exists. Texts already loaded stay until SetLanguageID.
  BOOL SetLanguagePath(const std::string& folder);

  // Loads <folder><id>.ini. Nonzero when it held at least one text; on 0
  // the service has no texts at all (a caller then tries 1033).
  BOOL SetLanguageID(LANGID id);
  LANGID GetLanguageID() const { return m_langId; }

  // The text of `key` (or of the decimal id) in `section`; empty when none.
  std::string GetLangString(const std::string& section, const std::string& key) const;
  std::string GetLangString(const std::string& section, UINT id) const;

  // Attribute `attrib` ("Title") of dialog `dialogId`: key `attrib` of
  // section "ID_<dialogId>"; empty when none.
  std::string GetLangAttrib(UINT dialogId, const std::string& attrib) const;

  // UI thread, at dialog start. Every key of section "ID_<dialogId>" that is
  // a decimal control id gives that control of `pDialog` its text; other
  // keys ("Title", "NoPhotoFrame") and ids the dialog lacks are skipped.
  // FALSE without a dialog window.
  BOOL SetDialogStrings(CWnd* pDialog, UINT dialogId) const;

 private:
  CQuorLang() = default;

  std::string m_strFolder;
  LANGID m_langId = 0;
  // Section and key folded to upper case.
  std::map<std::string, std::map<std::string, std::string>> m_texts;  // = quor::utility::LangTexts
};

namespace quor::utility {

using LangTexts = std::map<std::string, std::map<std::string, std::string>>;

// Parses a language file's text into sections of keys (both folded to upper
// case). `skipped`, when given, receives the number of malformed lines.
LangTexts ParseLangFile(std::string_view text, int* skipped = nullptr);

}  // namespace quor::utility
