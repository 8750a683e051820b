#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "quorutility/BrelParser.h"
#include "support/Fifo.h"
#include "support/TestDirs.h"

namespace fs = std::filesystem;
using quor::test::FreshDir;
using quor::test::ReadFile;
using quor::test::WriteFile;

namespace {

const char kSmall[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Setting>\r\n"
    "  <DisplaySize>4</DisplaySize>\r\n  <FoldPath>/srv/album</FoldPath>\r\n  <Empty></Empty>\r\n"
    "</Setting>\r\n";

class BrelParser : public testing::Test {
 protected:
  void SetUp() override { m_dir = FreshDir("doc"); }
  std::string Path(const char* name = "Config.xml") const { return (m_dir / name).string(); }
  // Names of the temporary files a save may have left beside the document.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_dir))
      if (e.path().filename().string().find(".tmp") != std::string::npos) names.push_back(e.path().filename());
    return names;
  }
  fs::path m_dir;
};

TEST_F(BrelParser, WellFormedFile_CursorReadsChildren) {
  WriteFile(Path(), kSmall);
  CBrelParser doc;
  ASSERT_TRUE(doc.Load(Path()));
  EXPECT_TRUE(doc.IsWellFormed());
  EXPECT_EQ(doc.GetFirstData("Setting"), "");  // at the document, Setting has no text
  doc.ResetPos();
  EXPECT_FALSE(doc.FindFirstElem("DisplaySize"));  // not a child of the document
  EXPECT_TRUE(doc.FindFirstElem("Setting"));
  EXPECT_TRUE(doc.IntoElem());
  EXPECT_FALSE(doc.IntoElem());  // nothing current right after stepping in
  EXPECT_EQ(doc.GetFirstData("DisplaySize"), "4");
  EXPECT_EQ(doc.GetFirstData("FoldPath"), "/srv/album");
  EXPECT_EQ(doc.GetFirstData("Empty"), "");
  EXPECT_EQ(doc.GetFirstData("Missing"), "");
}

TEST_F(BrelParser, TextSplitByCommentOrInstruction_ReadAsOneValueBeforeAndAfterSave) {
  WriteFile(Path(), "<Setting><A>QUJD<!-- note -->REVG</A><B>x<?pi y?>z<![CDATA[<w>]]></B><C>t<D>1</D>u</C></Setting>");
  CBrelParser doc;
  ASSERT_TRUE(doc.Load(Path()));
  ASSERT_TRUE(doc.Save(Path("again.xml")));
  CBrelParser again;
  ASSERT_TRUE(again.Load(Path("again.xml")));
  for (CBrelParser* d : {&doc, &again}) {
    d->ResetPos();
    d->FindFirstElem("Setting");
    d->IntoElem();
    EXPECT_EQ(d->GetFirstData("A"), "QUJDREVG");
    EXPECT_EQ(d->GetFirstData("B"), "xz<w>");
    EXPECT_EQ(d->GetFirstData("C"), "tu");
  }
}

// Text held by the root itself must come back exactly: indenting the root's
// children would wrap it in line breaks and blanks.
TEST_F(BrelParser, RootHoldingText_TextAndChildrenSurviveSave) {
  const struct {
    const char* bytes;
    const char* root;
    const char* rootText;
    const char* child;  // value of <A> inside the root, where there is one
  } cases[] = {
      {"<Frequency>0</Frequency>", "Frequency", "0", ""},
      {"<FoldPath>/srv/album</FoldPath>", "FoldPath", "/srv/album", ""},
      {"<Setting> </Setting>", "Setting", " ", ""},
      {"<Setting><![CDATA[<c>]]></Setting>", "Setting", "<c>", ""},
      {"<Setting>lead<A>1</A>tail</Setting>", "Setting", "leadtail", "1"},
  };
  for (const auto& c : cases) {
    WriteFile(Path(), c.bytes);
    CBrelParser doc;
    ASSERT_TRUE(doc.Load(Path())) << c.bytes;
    ASSERT_TRUE(doc.Save(Path("again.xml"))) << c.bytes;
    CBrelParser again;
    ASSERT_TRUE(again.Load(Path("again.xml"))) << c.bytes;
    again.ResetPos();
    EXPECT_EQ(again.GetFirstData(c.root), c.rootText) << c.bytes;
    ASSERT_TRUE(again.FindFirstElem(c.root)) << c.bytes;
    again.IntoElem();
    EXPECT_EQ(again.GetFirstData("A"), c.child) << c.bytes;
  }
}

// Files that must count as damaged, so the settings store restores its default.
TEST_F(BrelParser, DamagedFiles_NotWellFormedAndEmpty) {
  const std::string full = kSmall;
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut inside an element", full.substr(0, full.find("</DisplaySize>") + 6)},
      {"cut before the root closes", full.substr(0, full.find("</Setting>"))},
      {"cut inside the declaration", full.substr(0, 12)},
      {"empty file", ""},
      {"declaration only", "<?xml version=\"1.0\"?>\r\n"},
      {"two roots", "<Setting><A>1</A></Setting><Setting/>"},
      {"text after the root", full + "trailing words"},
      {"mismatched tags", "<Setting><A>1</B></Setting>"},
      {"binary", std::string("\x00\xFF\x13<Set\x01", 8)},
  };
  for (const auto& c : cases) {
    WriteFile(Path(), c.bytes);
    CBrelParser doc;
    EXPECT_FALSE(doc.Load(Path())) << c.what;
    EXPECT_FALSE(doc.IsWellFormed()) << c.what;
    doc.ResetPos();
    EXPECT_FALSE(doc.FindFirstElem("Setting")) << c.what;
  }
  CBrelParser doc;
  EXPECT_FALSE(doc.Load(Path("absent.xml")));
  EXPECT_FALSE(doc.IsWellFormed());
}

TEST_F(BrelParser, FifoInPlaceOfTheFile_RefusedWithoutWaitingForAWriter) {
  CBrelParser doc;
  BOOL loaded = TRUE;
  EXPECT_TRUE(quor::test::ReturnsDespiteFifo(Path(), [&] { loaded = doc.Load(Path()); }));
  EXPECT_FALSE(loaded);
}

TEST_F(BrelParser, UnchangedDocument_SavedByteForByte) {
  // The default's layout (declaration, empty line, two-blank indent, CR LF,
  // open-and-closed empty elements) is the one Save writes.
  WriteFile(Path(), kSmall);
  CBrelParser doc;
  ASSERT_TRUE(doc.Load(Path()));
  ASSERT_TRUE(doc.Save(Path("again.xml")));
  EXPECT_EQ(ReadFile(Path("again.xml")), kSmall);
}

TEST_F(BrelParser, Save_KeepsOrderAndEveryValueExactly) {
  WriteFile(Path(), kSmall);
  CBrelParser doc;
  ASSERT_TRUE(doc.Load(Path()));
  doc.ResetPos();
  doc.FindFirstElem("Setting");
  doc.IntoElem();
  const std::vector<std::pair<std::string, std::string>> values = {
      {"TextContent", "  two lines\r\nsecond <&> \"q\" ]]> end  "},
      {"Blank", " "},
      {"Cjk", "无相框 Größe"},
      {"Control", "a\x01" "b\tc"},
      {"Base64", "QUJD\nREVG"},
  };
  for (const auto& [k, v] : values) ASSERT_TRUE(doc.SetFirstData(k, v)) << k;
  ASSERT_TRUE(doc.Save(Path()));
  EXPECT_TRUE(Leftovers().empty());

  const std::string bytes = ReadFile(Path());
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << bytes;

  CBrelParser again;
  ASSERT_TRUE(again.Load(Path()));
  again.ResetPos();
  again.FindFirstElem("Setting");
  again.IntoElem();
  EXPECT_EQ(again.GetFirstData("DisplaySize"), "4");
  EXPECT_EQ(again.GetFirstData("FoldPath"), "/srv/album");
  for (const auto& [k, v] : values) EXPECT_EQ(again.GetFirstData(k), v) << k;
  // Element order: the original three, then the added ones in the order of their first write.
  std::vector<std::string> order;
  for (std::size_t at = bytes.find("<Setting>"); (at = bytes.find("\n  <", at)) != std::string::npos; at += 4)
    order.push_back(bytes.substr(at + 4, bytes.find_first_of(" />", at + 4) - at - 4));
  EXPECT_EQ(order, (std::vector<std::string>{"DisplaySize", "FoldPath", "Empty", "TextContent", "Blank", "Cjk",
                                             "Control", "Base64"}));
}

TEST_F(BrelParser, SetFirstData_ReplacesAppendsAndRefusesOutsideSetting) {
  WriteFile(Path(), "<Setting><ZoomOut>1<Odd>x</Odd></ZoomOut><Last>z</Last></Setting>");
  CBrelParser doc;
  ASSERT_TRUE(doc.Load(Path()));
  doc.ResetPos();
  EXPECT_FALSE(doc.SetFirstData("Setting", "at the document"));
  doc.FindFirstElem("Setting");
  doc.IntoElem();
  EXPECT_TRUE(doc.SetFirstData("ZoomOut", -3));
  EXPECT_TRUE(doc.SetFirstData("MosaicWidth", 12));
  EXPECT_TRUE(doc.SetFirstData("TextContent", ""));
  EXPECT_FALSE(doc.SetFirstData("bad name", "x"));
  EXPECT_FALSE(doc.SetFirstData("1x", "x"));
  ASSERT_TRUE(doc.Save(Path()));
  const std::string bytes = ReadFile(Path());
  EXPECT_NE(bytes.find("<ZoomOut>-3</ZoomOut>"), std::string::npos) << bytes;
  EXPECT_LT(bytes.find("<Last>"), bytes.find("<MosaicWidth>12</MosaicWidth>")) << bytes;
  EXPECT_LT(bytes.find("<MosaicWidth>"), bytes.find("<TextContent")) << bytes;
  EXPECT_EQ(bytes.find("Odd"), std::string::npos) << bytes;

  CBrelParser empty;
  empty.ResetPos();
  EXPECT_FALSE(empty.FindFirstElem("Setting"));
  EXPECT_FALSE(empty.SetFirstData("ZoomOut", 1));
}

TEST_F(BrelParser, FailedSave_LeavesOldFileAndNoTemporary) {
  WriteFile(Path(), kSmall);
  CBrelParser doc;
  ASSERT_TRUE(doc.Load(Path()));

  // Nothing loaded: nothing is written over the file.
  CBrelParser empty;
  EXPECT_FALSE(empty.Save(Path()));
  EXPECT_EQ(ReadFile(Path()), kSmall);

  // The target is a folder: the rename fails after the data was written.
  fs::create_directory(m_dir / "AsFolder.xml");
  EXPECT_FALSE(doc.Save(Path("AsFolder.xml")));
  EXPECT_TRUE(fs::is_directory(m_dir / "AsFolder.xml"));
  // The folder of the target does not exist.
  EXPECT_FALSE(doc.Save(Path("missing/Config.xml")));
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(ReadFile(Path()), kSmall);
}

// Runs `step` in a child process without root's right to write anywhere (as
// "nobody" when the tests run as root), so folder permissions really bind.
bool Unprivileged(const std::function<bool()>& step) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    ::_exit(step() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A read-only program folder holding a writable Config.xml: no temporary file
// can be made beside it, so the file is rewritten in place; a read-only file
// there is left as it was.
TEST_F(BrelParser, Save_ReadOnlyFolder_WritableFileRewrittenInPlace) {
  WriteFile(Path(), kSmall);
  WriteFile(Path("Locked.xml"), kSmall);
  CBrelParser doc;
  ASSERT_TRUE(doc.Load(Path()));
  ASSERT_TRUE(doc.FindFirstElem("Setting") && doc.IntoElem());
  ASSERT_TRUE(doc.SetFirstData("DisplaySize", "12345678"));  // longer than before
  ASSERT_EQ(::chmod(Path().c_str(), 0666), 0);
  ASSERT_EQ(::chmod(Path("Locked.xml").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(m_dir.c_str(), 0555), 0);
  const bool saved = Unprivileged([&] { return doc.Save(Path()) == TRUE; });
  const bool lockedSaved = Unprivileged([&] { return doc.Save(Path("Locked.xml")) == TRUE; });
  ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
  EXPECT_TRUE(saved);
  EXPECT_FALSE(lockedSaved);
  CBrelParser again;
  ASSERT_TRUE(again.Load(Path()));
  ASSERT_TRUE(again.FindFirstElem("Setting"));
  again.IntoElem();
  EXPECT_EQ(again.GetFirstData("DisplaySize"), "12345678");
  EXPECT_EQ(ReadFile(Path("Locked.xml")), kSmall);
  EXPECT_TRUE(Leftovers().empty());

  // Shorter than what is there: nothing of the old tail survives.
  ASSERT_TRUE(doc.SetFirstData("DisplaySize", "1"));
  ASSERT_EQ(::chmod(m_dir.c_str(), 0555), 0);
  EXPECT_TRUE(Unprivileged([&] { return doc.Save(Path()) == TRUE; }));
  ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
  const std::string bytes = ReadFile(Path());
  EXPECT_EQ(bytes.substr(bytes.size() - 12), "</Setting>\r\n");
  EXPECT_NE(bytes.find("<DisplaySize>1</DisplaySize>"), std::string::npos) << bytes;
}

// Config.xml as a symbolic link (relative, through a second link): the file
// it names is saved, the links stay links.
TEST_F(BrelParser, Save_ThroughSymbolicLinks_TargetWrittenLinksKept) {
  fs::create_directories(m_dir / "real");
  WriteFile(Path("real/Config.xml"), kSmall);
  fs::create_symlink("real/Config.xml", m_dir / "Middle.xml");
  fs::create_symlink("Middle.xml", m_dir / "Config.xml");
  CBrelParser doc;
  ASSERT_TRUE(doc.Load(Path()));
  ASSERT_TRUE(doc.FindFirstElem("Setting") && doc.IntoElem());
  ASSERT_TRUE(doc.SetFirstData("DisplaySize", "9"));
  ASSERT_TRUE(doc.Save(Path()));
  EXPECT_TRUE(fs::is_symlink(m_dir / "Config.xml"));
  EXPECT_TRUE(fs::is_symlink(m_dir / "Middle.xml"));
  EXPECT_NE(ReadFile(Path("real/Config.xml")).find("<DisplaySize>9</DisplaySize>"), std::string::npos);
  EXPECT_TRUE(Leftovers().empty());

  // Links in a loop name no file: nothing is written, the links stay.
  fs::create_symlink("LoopB.xml", m_dir / "LoopA.xml");
  fs::create_symlink("LoopA.xml", m_dir / "LoopB.xml");
  EXPECT_FALSE(doc.Save(Path("LoopA.xml")));
  EXPECT_TRUE(fs::is_symlink(m_dir / "LoopA.xml"));
  EXPECT_TRUE(fs::is_symlink(m_dir / "LoopB.xml"));
}

TEST_F(BrelParser, Save_KeepsPermissionBitsOfTheFile) {
  WriteFile(Path(), kSmall);
  ASSERT_EQ(::chmod(Path().c_str(), 0640), 0);
  CBrelParser doc;
  ASSERT_TRUE(doc.Load(Path()));
  ASSERT_TRUE(doc.Save(Path()));
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(BrelParser, Utf16File_LoadsAndSavesAsUtf8) {
  // "<?xml version="1.0" encoding="UTF-16"?><Setting><A>Größe</A></Setting>" in UTF-16 LE with BOM.
  const std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><Setting><A>Größe</A></Setting>";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  WriteFile(Path(), bytes);
  CBrelParser doc;
  ASSERT_TRUE(doc.Load(Path()));
  ASSERT_TRUE(doc.Save(Path()));
  const std::string saved = ReadFile(Path());
  EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << saved;
  EXPECT_NE(saved.find("<A>Größe</A>"), std::string::npos) << saved;
}

TEST_F(BrelParser, Move_CarriesTheDocumentWithAFreshCursor) {
  WriteFile(Path(), kSmall);
  CBrelParser doc;
  ASSERT_TRUE(doc.Load(Path()));
  doc.ResetPos();
  doc.FindFirstElem("Setting");
  doc.IntoElem();
  CBrelParser moved(std::move(doc));
  EXPECT_TRUE(moved.IsWellFormed());
  EXPECT_EQ(moved.GetFirstData("DisplaySize"), "");  // cursor back at the document
  moved.FindFirstElem("Setting");
  moved.IntoElem();
  EXPECT_EQ(moved.GetFirstData("DisplaySize"), "4");
  doc = std::move(moved);
  doc.FindFirstElem("Setting");
  doc.IntoElem();
  EXPECT_EQ(doc.GetFirstData("FoldPath"), "/srv/album");
}

}  // namespace
