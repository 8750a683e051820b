// The settings document over pugixml; saves by temporary file and rename.
#include "quorutility/BrelParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "quorutility/AtomicFile.h"
#include "quorutility/RegularFile.h"

namespace {

// Whitespace-only text is kept only where it is an element's whole value
// (`<TextContent> </TextContent>`), so indentation never becomes content.
// Line ends inside values stay as written (no CR LF folding), and the
// fragment mode lets the well-formedness check see text outside the root.
constexpr unsigned kParseFlags =
    (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single | pugi::parse_fragment;

bool IsBlank(const char* s) {
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
  return true;
}

// An XML name of the ASCII letters: what a settings key can be.
bool IsElementName(const std::string& name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return false;
  }
  return true;
}

bool OneRootNoStrayText(const pugi::xml_document& doc) {
  int elements = 0;
  for (pugi::xml_node n : doc.children()) {
    switch (n.type()) {
      case pugi::node_element:
        ++elements;
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata:
        if (!IsBlank(n.value())) return false;
        break;
      default:  // declaration, comments, processing instructions, doctype
        break;
    }
  }
  return elements == 1;
}

}  // namespace

CBrelParser::CBrelParser(CBrelParser&& other) noexcept
    : m_doc(std::move(other.m_doc)), m_bWellFormed(other.m_bWellFormed) {
  // Cursors point into the old object's root node: start both over.
  ResetPos();
  other.m_bWellFormed = FALSE;
  other.ResetPos();
}

CBrelParser& CBrelParser::operator=(CBrelParser&& other) noexcept {
  if (this != &other) {
    m_doc = std::move(other.m_doc);
    m_bWellFormed = other.m_bWellFormed;
    other.m_bWellFormed = FALSE;
    ResetPos();
    other.ResetPos();
  }
  return *this;
}

BOOL CBrelParser::Load(const std::string& path) {
  m_doc.reset();
  m_bWellFormed = FALSE;
  ResetPos();
  std::string bytes;
  // A settings file is a few hundred bytes; a folder, device or FIFO in its
  // place is not one.
  if (!quor::utility::ReadRegularFile(path, std::size_t{kMaxFileSize}, &bytes)) return FALSE;
  const pugi::xml_parse_result r = m_doc.load_buffer(bytes.data(), bytes.size(), kParseFlags, pugi::encoding_auto);
  if (r.status != pugi::status_ok || !OneRootNoStrayText(m_doc)) {
    m_doc.reset();
    ResetPos();
    return FALSE;
  }
  // The document is written back as UTF-8 whatever the file used, under a
  // declaration that says so.
  pugi::xml_node decl = m_doc.first_child();
  if (decl.type() != pugi::node_declaration) {
    decl = m_doc.prepend_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
  }
  if (!decl.attribute("version")) decl.prepend_attribute("version").set_value("1.0");
  if (!decl.attribute("encoding")) decl.insert_attribute_after("encoding", decl.attribute("version"));
  decl.attribute("encoding").set_value("UTF-8");
  m_bWellFormed = TRUE;
  return TRUE;
}

BOOL CBrelParser::Save(const std::string& path) const {
  const pugi::xml_node root = m_doc.document_element();
  if (!root) return FALSE;
  // The layout of the built-in Config.xml: declaration, an empty line, the
  // root's children one a line indented by two blanks, CR LF line ends, and
  // empty elements written open and closed. An unchanged document so comes
  // back byte for byte. Each node is printed raw, so values (line ends
  // included) are exactly what pugixml escapes.
  // A root that holds text of its own is printed raw as a whole: indenting
  // its children would add the line breaks and blanks to that text.
  constexpr unsigned kRaw = pugi::format_raw | pugi::format_no_empty_element_tags;
  bool rootHasText = false;
  for (pugi::xml_node c : root.children())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) rootHasText = true;
  std::ostringstream out;
  for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling()) {
    if (n == root && !root.first_attribute() && root.first_child() && !rootHasText) {
      out << '<' << root.name() << ">\r\n";
      for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
        out << "  ";
        c.print(out, "", kRaw, pugi::encoding_utf8);
        out << "\r\n";
      }
      out << "</" << root.name() << ">\r\n";
      continue;
    }
    n.print(out, "", kRaw, pugi::encoding_utf8);
    out << (n.type() == pugi::node_declaration ? "\r\n\r\n" : "\r\n");
  }
  return quor::utility::ReplaceFileContents(path, out.str()) ? TRUE : FALSE;
}

void CBrelParser::ResetPos() {
  m_parent = m_doc;
  m_current = pugi::xml_node();
}

BOOL CBrelParser::FindFirstElem(const std::string& name) {
  m_current = m_parent ? m_parent.child(name.c_str()) : pugi::xml_node();
  return m_current ? TRUE : FALSE;
}

BOOL CBrelParser::IntoElem() {
  if (!m_current) return FALSE;
  m_parent = m_current;
  m_current = pugi::xml_node();
  return TRUE;
}

std::string CBrelParser::GetFirstData(const std::string& name) const {
  if (!m_parent) return {};
  // All of the element's own text: a comment or a dropped processing
  // instruction between two runs of text must not cut the value, or a
  // save (which joins the runs) would change it.
  std::string text;
  for (pugi::xml_node c : m_parent.child(name.c_str()).children())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  return text;
}

BOOL CBrelParser::SetFirstData(const std::string& name, const std::string& text) {
  if (!m_parent || m_parent.type() != pugi::node_element || !IsElementName(name)) return FALSE;
  pugi::xml_node elem = m_parent.child(name.c_str());
  if (!elem) elem = m_parent.append_child(name.c_str());
  if (!elem) return FALSE;
  // The value becomes the element's only content.
  while (pugi::xml_node c = elem.first_child()) elem.remove_child(c);
  if (!text.empty() && !elem.append_child(pugi::node_pcdata).set_value(text.c_str())) return FALSE;
  return TRUE;
}

BOOL CBrelParser::SetFirstData(const std::string& name, int value) { return SetFirstData(name, std::to_string(value)); }
