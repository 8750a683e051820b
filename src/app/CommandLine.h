// QuorCamera's command line: its own options and those Qt takes, the answers
// to --help and --version, and the refusal of anything else.
#pragma once

#include <string>

enum class CommandAction {
  Run,      // start the program
  Help,     // print m_strText to standard output, exit 0
  Version,  // the same
  Refuse,   // print m_strText to standard error, exit 2
};

struct CCommandLine {
  CommandAction action = CommandAction::Run;
  bool m_bVirtualDevices = false;  // --virtual-devices
  bool m_bCameraPortal = false;    // --camera-portal
  std::string m_strText;           // what Help, Version or Refuse print, ending in a newline
};

// Reads argv[1..argc). --help (-h) and --version win over the rest, as the
// first of them given. Qt's own options (-platform X, --style=X, -reverse …)
// are let through for QApplication; any other argument is refused by name.
CCommandLine ParseCommandLine(int argc, const char* const* argv);

// The exit code of a command line that does not start the program.
int CommandLineExitCode(const CCommandLine& line);
