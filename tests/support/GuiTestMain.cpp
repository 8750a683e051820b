// Entry point of GUI tests: a QApplication (offscreen, set by quor_add_test)
// with the class library's window system installed, then GoogleTest.
#include <QApplication>

#include <gmock/gmock.h>

#include "platform/ui/AfxWin.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  AfxInitWindowSystem();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
