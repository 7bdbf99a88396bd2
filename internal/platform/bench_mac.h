// The benchmarks' big simulated Mac: a copy of the sample with many more launch daemons, each
// with its own program, signed by the sample's Developer ID.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::platform {

inline constexpr char kBenchJobsFolder[] = "/Library/Application Support/Bench";

inline std::string BenchJobPlist(int i) {
  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
<key>Label</key>
<string>com.bench.job{0:04d}</string>
<key>ProgramArguments</key>
<array>
	<string>{1}/job{0:04d}</string>
	<string>--serve</string>
</array>
<key>RunAtLoad</key>
<true/>
<key>KeepAlive</key>
<true/>
</dict>
</plist>
)",
                     i, kBenchJobsFolder);
}

// Copies the sample Mac found under source to root, then adds jobs launch daemons.
inline void MakeBenchMac(const std::filesystem::path& source, const std::filesystem::path& root,
                         int jobs) {
  namespace fs = std::filesystem;
  fs::copy(source / "examples/simmac", root,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  if (jobs == 0) return;
  fs::create_directories(root.string() + kBenchJobsFolder);
  for (int i = 0; i < jobs; ++i) {
    std::ofstream(root / fmt::format("Library/LaunchDaemons/com.bench.job{:04d}.plist", i))
        << BenchJobPlist(i);
    std::ofstream(root.string() + fmt::format("{}/job{:04d}", kBenchJobsFolder, i))
        << "#!/bin/sh\necho " << i << "\n";
  }
  std::string yaml;
  {
    std::ifstream in(root / ".sim/commands.yaml", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    yaml = ss.str();
  }
  std::string first = fmt::format(
      "- argv: [/usr/bin/codesign, -dv, --verbose=4, \"{}/*\"]\n"
      "  stderr_file: out/codesign-vpnd.txt\n",
      kBenchJobsFolder);
  // The list's first entry wins: ours goes before the catch-all ones.
  auto at = yaml.find("\n- argv:");
  yaml.insert(at == std::string::npos ? yaml.size() : at + 1, first);
  std::ofstream(root / ".sim/commands.yaml") << yaml;
}

}  // namespace corvane::platform
