#import <AppKit/AppKit.h>

#include "Corvane/platform/workspace.h"

namespace corvane::app {

// The shared workspace opens the System Settings pane and selects the file in the Finder;
// their answers are ignored.
Workspace platformWorkspace() {
  Workspace w;
  w.openURL = [](const std::string& url) {
    NSURL* u = [NSURL URLWithString:[NSString stringWithUTF8String:url.c_str()]];
    if (u) [[NSWorkspace sharedWorkspace] openURL:u];
  };
  w.reveal = [](const std::string& path) {
    [[NSWorkspace sharedWorkspace] selectFile:[NSString stringWithUTF8String:path.c_str()]
                     inFileViewerRootedAtPath:@""];
  };
  return w;
}

}  // namespace corvane::app
