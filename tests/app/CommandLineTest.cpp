#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace {

CCommandLine Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "/usr/bin/quorcamera");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, WhatEachLineDoes) {
  struct Case {
    std::vector<const char*> args;
    CommandAction action;
    bool virtualDevices;
    const char* says;  // a piece of the printed text
    bool cameraPortal = false;
  };
  const Case cases[] = {
      {{}, CommandAction::Run, false, ""},
      {{"--virtual-devices"}, CommandAction::Run, true, ""},
      {{"--camera-portal", "--virtual-devices"}, CommandAction::Run, true, "", true},
      // Qt's own options pass, in each of the forms QApplication reads.
      {{"-platform", "offscreen", "--virtual-devices"}, CommandAction::Run, true, ""},
      {{"--style=fusion", "-reverse", "--qwindowtitle", "x y"}, CommandAction::Run, false, ""},
      // A Qt option's value is not read as an option of its own.
      {{"-qwindowtitle", "--version-x"}, CommandAction::Run, false, ""},
      {{"--help"}, CommandAction::Help, false, "Usage: quorcamera"},
      {{"-h"}, CommandAction::Help, false, "--virtual-devices"},
      {{"--version"}, CommandAction::Version, false, "QuorCamera " QUOR_VERSION "\n"},
      // Help and version answer even beside a mistake, the first one given.
      {{"--bogus", "--version", "--help"}, CommandAction::Version, false, "QuorCamera "},
      {{"--help", "--version"}, CommandAction::Help, false, "Usage:"},
      {{"--virtual-device"}, CommandAction::Refuse, false, "unknown option '--virtual-device'"},
      {{"--virtual-devices", "-x"}, CommandAction::Refuse, false, "unknown option '-x'"},
      {{"--version=2"}, CommandAction::Refuse, false, "unknown option '--version=2'"},
      {{"--reverse=1"}, CommandAction::Refuse, false, "unknown option '--reverse=1'"},
      {{"video.avi"}, CommandAction::Refuse, false, "unexpected argument 'video.avi'"},
      {{"-platform"}, CommandAction::Refuse, false, "option '-platform' needs a value"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const char* a : c.args) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    const CCommandLine line = Parse(c.args);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.m_bVirtualDevices, c.virtualDevices);
    EXPECT_EQ(line.m_bCameraPortal, c.cameraPortal);
    EXPECT_NE(line.m_strText.find(c.says), std::string::npos) << line.m_strText;
    EXPECT_EQ(CommandLineExitCode(line), c.action == CommandAction::Refuse ? 2 : 0);
    if (c.action == CommandAction::Run) {
      EXPECT_EQ(line.m_strText, "");
    }
    if (c.action == CommandAction::Refuse) {
      EXPECT_NE(line.m_strText.find("quorcamera --help"), std::string::npos);
    }
  }
}

}  // namespace
