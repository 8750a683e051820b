// The settings document: an XML file held in memory with a cursor, over pugixml.
#pragma once

#include <pugixml.hpp>
#include <string>

#include "platform/com/WinTypes.h"

// Cursor model: a parent element and, inside it, a current element.
// ResetPos puts the parent at the document; FindFirstElem makes the first
// child of that name current; IntoElem steps into it (it becomes the parent).
// GetFirstData/SetFirstData work on the children of the parent.
// UI thread only; one document per object.
class CBrelParser {
 public:
  CBrelParser() = default;
  CBrelParser(CBrelParser&& other) noexcept;
  CBrelParser& operator=(CBrelParser&& other) noexcept;
  CBrelParser(const CBrelParser&) = delete;
  CBrelParser& operator=(const CBrelParser&) = delete;

  // Files larger than this are not read: a settings file is a few hundred bytes.
  static constexpr long long kMaxFileSize = 16 << 20;

  // Reads and parses the file. TRUE only for a readable, well-formed file;
  // otherwise the document is left empty. The cursor is reset either way.
  BOOL Load(const std::string& path);

  // Writes the document to a temporary file beside the file `path` names
  // (symbolic links followed), then renames it over that file, so a failed
  // or interrupted save leaves the old file whole; where the folder takes no
  // temporary file, a writable file is rewritten in place
  // (quor::utility::ReplaceFileContents). Element order and every text are
  // kept. FALSE, writing nothing, for an empty document (nothing loaded) or
  // when the file cannot be written.
  BOOL Save(const std::string& path) const;

  // Whether the last Load produced a well-formed document: one root element,
  // no text outside it, every element closed.
  BOOL IsWellFormed() const { return m_bWellFormed; }

  void ResetPos();
  // TRUE when the parent has a child element `name`; it becomes current.
  BOOL FindFirstElem(const std::string& name);
  // TRUE when there is a current element; it becomes the parent.
  BOOL IntoElem();

  // The text of the parent's first child element `name` (all its own text
  // runs, nested elements left out); empty when absent.
  std::string GetFirstData(const std::string& name) const;

  // Sets the text of the parent's first child element `name`. A missing
  // element is added as the parent's last child, so a later write of a key
  // that a hand-edited file lost still reaches the file. FALSE when the
  // cursor is at the document (no IntoElem) or the document is empty.
  BOOL SetFirstData(const std::string& name, const std::string& text);
  BOOL SetFirstData(const std::string& name, int value);

 private:
  pugi::xml_document m_doc;
  pugi::xml_node m_parent;   // null until ResetPos after a load: the document
  pugi::xml_node m_current;  // null when nothing is found or just stepped into
  BOOL m_bWellFormed = FALSE;
};
