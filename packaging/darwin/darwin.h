#pragma once

// The launchd property lists of the daemon and the app and the first configuration file, as the
// tool's install writes them. The templates are the files of this folder, built in.

#include <string>
#include <string_view>

namespace corvane::packaging {

inline constexpr std::string_view kDefaultDaemonProgram =
    "/Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd";
inline constexpr std::string_view kDefaultConfigPath = "/etc/corvane/config.yaml";
inline constexpr std::string_view kDefaultAppExecutable =
    "/Applications/Corvane.app/Contents/MacOS/Corvane";
inline constexpr std::string_view kDefaultDeviceName = "MacBook-Air";

// The launch-daemon list; a non-empty path replaces the default in its string element.
std::string DaemonPlist(std::string_view program, std::string_view config);
// The per-user launch-agent list of the app.
std::string AppPlist(std::string_view executable);
// The first configuration file, naming the device (double quotes turned into apostrophes).
std::string ExampleConfig(std::string_view device_name);

// "&", "<", ">", the double quote and the apostrophe as XML entities, in one pass.
std::string XmlEscape(std::string_view text);

}  // namespace corvane::packaging
