// The app's test binaries: GoogleTest with a QCoreApplication (a QGuiApplication for the
// view tests; a QApplication, for the tray icon), so that timers, sockets, windows and QSignalSpy
// have an event loop.
#include <gtest/gtest.h>

#ifdef CORVANE_GUI_TEST
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifdef CORVANE_GUI_TEST
  // Test discovery runs without the test environment: no display is needed either way.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", CORVANE_OFFSCREEN);
#endif
  TestApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
