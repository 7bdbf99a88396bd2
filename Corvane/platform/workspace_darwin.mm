#import <AppKit/AppKit.h>

#include "Corvane/platform/workspace.h"

namespace corvane::app {

namespace {
NSString* text(const std::string& s) { return [NSString stringWithUTF8String:s.c_str()]; }
}  // namespace

// The shared workspace opens the System Settings pane and selects the file in the Finder;
// their answers are ignored.
Workspace platformWorkspace() {
  Workspace w;
  w.openURL = [](const std::string& url) {
    NSString* s = text(url);
    NSURL* u = s ? [NSURL URLWithString:s] : nil;
    if (u) [[NSWorkspace sharedWorkspace] openURL:u];
  };
  w.reveal = [](const std::string& path) {
    NSString* p = text(path);
    if (p) [[NSWorkspace sharedWorkspace] selectFile:p inFileViewerRootedAtPath:@""];
  };
  return w;
}

std::optional<QImage> platformIconForFile(const std::string& path) {
  @autoreleasepool {
    NSString* p = text(path);
    if (!p) return std::nullopt;
    NSImage* icon = [[NSWorkspace sharedWorkspace] iconForFile:p];
    if (!icon) return std::nullopt;
    NSRect rect = NSMakeRect(0, 0, 128, 128);
    CGImageRef cg = [icon CGImageForProposedRect:&rect context:nil hints:nil];
    if (!cg) return std::nullopt;
    const size_t w = CGImageGetWidth(cg), h = CGImageGetHeight(cg);
    QImage img(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    CGContextRef ctx = CGBitmapContextCreate(img.bits(), w, h, 8, img.bytesPerLine(), space,
                                             kCGImageAlphaPremultipliedFirst |
                                                 kCGBitmapByteOrder32Host);
    CGContextDrawImage(ctx, CGRectMake(0, 0, w, h), cg);
    CGContextRelease(ctx);
    CGColorSpaceRelease(space);
    return img;
  }
}

}  // namespace corvane::app
