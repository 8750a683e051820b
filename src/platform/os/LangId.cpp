// Stands in for the kernel's system language id; ICU's locale-to-LCID table.
#include <unicode/uloc.h>

#include <cstdlib>
#include <string>

#include "platform/os/Kernel.h"

namespace {

// LCID → LANGID: the language id is the low 16 bits, the sort id sits above.
LANGID LangIdOf(const char* icuLocale) {
  const std::uint32_t lcid = uloc_getLCID(icuLocale);
  return static_cast<LANGID>(lcid & 0xFFFFu);
}

}  // namespace

namespace quor::os {

LANGID LangIdFromLocaleName(std::string_view locale) {
  // POSIX form: language[_territory][.codeset][@modifier]. The codeset says
  // nothing about the language, and ICU reads "@…" as keywords, so both go.
  const std::size_t cut = locale.find_first_of(".@");
  std::string name(locale.substr(0, cut));
  if (name.empty() || name == "C" || name == "POSIX") return LANG_ID_ENGLISH_US;

  // A bare language ("de", "zh") has only a neutral id (0x0007), which no
  // language file is named after: complete it with its likely territory
  // first, then drop the script ICU adds ("de_Latn_DE" has no LCID).
  char likely[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode err = U_ZERO_ERROR;
  uloc_addLikelySubtags(name.c_str(), likely, sizeof likely, &err);
  if (U_SUCCESS(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
    char lang[ULOC_LANG_CAPACITY] = {};
    char country[ULOC_COUNTRY_CAPACITY] = {};
    UErrorCode e1 = U_ZERO_ERROR;
    UErrorCode e2 = U_ZERO_ERROR;
    uloc_getLanguage(likely, lang, sizeof lang, &e1);
    uloc_getCountry(likely, country, sizeof country, &e2);
    std::string shortForm = lang;
    if (U_SUCCESS(e2) && country[0]) shortForm += std::string("_") + country;
    // The user's own territory wins over the likely one.
    if (name.find('_') != std::string::npos) {
      if (const LANGID id = LangIdOf(name.c_str())) return id;
    }
    if (U_SUCCESS(e1)) {
      if (const LANGID id = LangIdOf(shortForm.c_str())) return id;
    }
  }
  if (const LANGID id = LangIdOf(name.c_str())) return id;
  return LANG_ID_ENGLISH_US;
}

}  // namespace quor::os

LANGID GetSystemDefaultLangID() {
  // The precedence POSIX gives the message locale.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return quor::os::LangIdFromLocaleName(value);
  }
  return LANG_ID_ENGLISH_US;
}
