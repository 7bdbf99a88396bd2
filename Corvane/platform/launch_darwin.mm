#import <AppKit/AppKit.h>

#include <QGuiApplication>
#include <QTimer>

#include "Corvane/platform/launch.h"

namespace corvane::app {

namespace {

// The running-application list of AppKit; AppKit itself answers another copy's terminate
// and activate, so the callbacks stay unused here.
class AppKitCopies : public RunningCopies {
 public:
  std::vector<RunningCopy> others() override {
    std::vector<RunningCopy> out;
    NSString* bundleID = [[NSBundle mainBundle] bundleIdentifier];
    if (!bundleID) return out;
    NSRunningApplication* me = [NSRunningApplication currentApplication];
    for (NSRunningApplication* app in
         [NSRunningApplication runningApplicationsWithBundleIdentifier:bundleID]) {
      if ([app isEqual:me]) continue;
      RunningCopy c{std::to_string(app.processIdentifier), std::nullopt};
      if (app.bundleURL) c.bundlePath = std::string(app.bundleURL.path.UTF8String);
      out.push_back(std::move(c));
    }
    return out;
  }
  void terminate(const RunningCopy& c) override {
    if (NSRunningApplication* app = find(c)) [app terminate];
  }
  void activate(const RunningCopy& c) override {
    if (NSRunningApplication* app = find(c)) [app activateWithOptions:0];
  }

 private:
  static NSRunningApplication* find(const RunningCopy& c) {
    return [NSRunningApplication
        runningApplicationWithProcessIdentifier:pid_t(std::stoi(c.handle))];
  }
};

}  // namespace

void forceDarkAppearance(const QPalette& dark) {
  [NSApp setAppearance:[NSAppearance appearanceNamed:NSAppearanceNameDarkAqua]];
  QGuiApplication::setPalette(dark);
}

std::unique_ptr<RunningCopies> systemRunningCopies(const std::string&) {
  return std::make_unique<AppKitCopies>();
}

void openInstalledCopy(const std::string& installedPath, std::function<void()> done) {
  NSURL* url = [NSURL fileURLWithPath:[NSString stringWithUTF8String:installedPath.c_str()]];
  NSWorkspaceOpenConfiguration* config = [NSWorkspaceOpenConfiguration configuration];
  config.createsNewApplicationInstance = NO;
  auto* shared = new std::function<void()>(std::move(done));
  [[NSWorkspace sharedWorkspace]
      openApplicationAtURL:url
             configuration:config
         completionHandler:^(NSRunningApplication*, NSError*) {
           dispatch_async(dispatch_get_main_queue(), ^{
             (*shared)();
             delete shared;
           });
         }];
}

}  // namespace corvane::app
