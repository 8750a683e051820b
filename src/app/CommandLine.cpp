// QuorCamera's command line.
#include "app/CommandLine.h"

#include <array>
#include <string_view>

namespace {

// What QApplication takes from the command line, with a value or alone; one
// or two dashes, and "name=value" for the first kind.
constexpr std::array<std::string_view, 12> kQtValueOptions = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "display", "geometry", "style", "stylesheet", "session"};
constexpr std::array<std::string_view, 5> kQtFlags = {"reverse", "nograb", "dograb", "sync", "widgetcount"};

// The comparison is exact and case-sensitive, so "Style" does not match "style".
template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

const char kUsage[] =
    "Usage: quorcamera [OPTION]...\n"
    "Shows the live picture of a USB camera, takes photos and records video.\n"
    "\n"
    "  --virtual-devices  offer a virtual camera and microphone beside the real devices\n"
    "  --camera-portal    take the cameras from the desktop's camera portal, as in a sandbox\n"
    "  -h, --help         print this help and exit\n"
    "      --version      print the version and exit\n"
    "\n"
    "Qt's options (-platform NAME, -style NAME, -reverse ...) are passed to Qt.\n"
    "The settings are kept in Config.xml beside the program, or in\n"
    "$XDG_CONFIG_HOME/QuorCamera/ (~/.config/QuorCamera/) when the program's\n"
    "folder may not be written.\n";

// Starts from a fresh record, so switches read before the bad argument are dropped.
CCommandLine Refuse(const std::string& why) {
  CCommandLine line;
  line.action = CommandAction::Refuse;
  line.m_strText = "quorcamera: " + why + "\nTry 'quorcamera --help' for more information.\n";
  return line;
}

}  // namespace

// Works in two passes. The first looks only for help and version, so "--bogus --help" prints the
// help instead of being refused; the second judges the arguments in order and stops at the first
// it cannot accept.
CCommandLine ParseCommandLine(int argc, const char* const* argv) {
  CCommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] ? argv[i] : "";
    if (arg == "--help" || arg == "-h") {
      line.action = CommandAction::Help;
      line.m_strText = kUsage;
      return line;
    }
    if (arg == "--version") {
      line.action = CommandAction::Version;
      line.m_strText = "QuorCamera " QUOR_VERSION "\n";
      return line;
    }
  }
  for (int i = 1; i < argc; ++i) {
    // A null entry reads as empty text, which has no dash and is refused below.
    const std::string_view arg = argv[i] ? argv[i] : "";
    if (arg == "--virtual-devices") {
      line.m_bVirtualDevices = true;
      continue;
    }
    if (arg == "--camera-portal") {
      line.m_bCameraPortal = true;
      continue;
    }
    std::string_view name = arg;
    // Two dashes are tested first because "--style" also starts with one. Only one prefix goes, so
    // "---style" becomes "-style" and is refused.
    if (name.starts_with("--"))
      name.remove_prefix(2);
    else if (name.starts_with("-"))
      name.remove_prefix(1);
    else
      return Refuse("unexpected argument '" + std::string(arg) + "'");
    // For "--style=x" eq is 5 and the name looked up is "style". A flag takes no value, so
    // "-reverse=1" matches neither list.
    const std::size_t eq = name.find('=');
    if (eq != std::string_view::npos && Contains(kQtValueOptions, name.substr(0, eq))) continue;
    if (eq == std::string_view::npos && Contains(kQtFlags, name)) continue;
    if (eq == std::string_view::npos && Contains(kQtValueOptions, name)) {
      if (i + 1 >= argc) return Refuse("option '" + std::string(arg) + "' needs a value");
      // The value is skipped unread, even if it looks like an option: in "-style
      // --virtual-devices" the second word is the style's value and m_bVirtualDevices stays false.
      ++i;
      continue;
    }
    return Refuse("unknown option '" + std::string(arg) + "'");
  }
  return line;
}

// Run gives 0 too, so callers must look at action to decide whether to start.
int CommandLineExitCode(const CCommandLine& line) { return line.action == CommandAction::Refuse ? 2 : 0; }
