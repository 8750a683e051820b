// The language service over UTF-8 INI-style language files.
#include "quorutility/QuorLang.h"

#include "platform/os/Shell.h"
#include "quorutility/RegularFile.h"

namespace {

// Loads one language's UI texts and answers lookups by section and key. SetLanguagePath must come
// before SetLanguageID, which reads the file, has ParseLangFile turn it into a map of maps and
// keeps the result only if some section holds a key. Upper folds names both when storing and when
// looking up, so the two must stay in step. GetLangAttrib and the id lookup just build strings for
// the plain GetLangString.
CQuorLang* g_instance = nullptr;

// Folds only a to z; bytes of multi-byte UTF-8 characters pass through unchanged, so É and é
// remain different names.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A trailing carriage return goes too, which lets CR LF files parse like LF files; the result
// still points into the caller's text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // C0 and C1 are left out as lead bytes because they could only begin overlong forms.
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // n more bytes must follow position i: a lone C3 at the end gives 1 >= 1 and fails, while C3
    // A9 gives 1 >= 2 and goes on to decode as 0xE9.
    if (n >= s.size() - i) return false;  // sequence cut off by the end of the line
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += n + 1;
  }
  return true;
}

bool HasControlChars(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return true;
  return false;
}

}  // namespace

namespace quor::utility {

LangTexts ParseLangFile(std::string_view text, int* skipped) {
  LangTexts texts;
  int bad = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string section;
  bool inSection = false;  // false before the first header and after a bad one
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (!IsUtf8(line) || HasControlChars(line)) {
      ++bad;
      continue;
    }
    if (line.front() == '[') {
      const std::string_view name = line.size() >= 2 && line.back() == ']' ? Trim(line.substr(1, line.size() - 2)) : "";
      inSection = !name.empty() && name.find_first_of("[]") == std::string_view::npos;
      if (!inSection) {
        ++bad;
        continue;
      }
      section = Upper(name);
      // Records the section even when no key follows, which is why SetLanguageID looks for keys
      // and not just sections.
      texts[section];
      continue;
    }
    const std::size_t eq = line.find('=');
    const std::string_view key = eq == std::string_view::npos ? "" : Trim(line.substr(0, eq));
    if (!inSection || key.empty()) {
      ++bad;
      continue;
    }
    std::string_view value = Trim(line.substr(eq + 1));
    // One pair of quotes is removed after trimming, so blanks inside survive; the size test keeps
    // a lone quote character as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    texts[section][Upper(key)] = std::string(value);
  }
  if (skipped) *skipped = bad;
  return texts;
}

}  // namespace quor::utility

CQuorLang* CQuorLang::GetInstance() {
  if (!g_instance) g_instance = new CQuorLang;
  return g_instance;
}

void CQuorLang::Release() {
  delete g_instance;
  // Null again, so a later GetInstance builds a fresh, empty instance.
  g_instance = nullptr;
}

BOOL CQuorLang::SetLanguagePath(const std::string& folder) {
  m_strFolder = folder;
  return PathIsDirectoryW(folder);
}

BOOL CQuorLang::SetLanguageID(LANGID id) {
  // Old texts go before the file is read, so a failed load leaves none behind, though m_langId
  // already holds the new id.
  m_texts.clear();
  m_langId = id;
  // Language files are a few kilobytes; anything far larger, or anything but
  // a regular file, is not one.
  std::string text;
  if (!quor::utility::ReadRegularFile(m_strFolder + std::to_string(id) + ".ini", std::size_t{4} << 20, &text))
    return FALSE;
  quor::utility::LangTexts parsed = quor::utility::ParseLangFile(text);
  bool any = false;
  for (const auto& [name, keys] : parsed) any = any || !keys.empty();
  if (!any) return FALSE;
  m_texts = std::move(parsed);
  return TRUE;
}

std::string CQuorLang::GetLangString(const std::string& section, const std::string& key) const {
  const auto s = m_texts.find(Upper(section));
  if (s == m_texts.end()) return {};
  const auto k = s->second.find(Upper(key));
  return k == s->second.end() ? std::string() : k->second;
}

std::string CQuorLang::GetLangString(const std::string& section, UINT id) const {
  return GetLangString(section, std::to_string(id));
}

std::string CQuorLang::GetLangAttrib(UINT dialogId, const std::string& attrib) const {
  return GetLangString("ID_" + std::to_string(dialogId), attrib);
}
