// libFuzzer target, one binary per parser (CORVANE_SECRETS_TARGET): the detectors and the
// credential-file parsers never crash, and what they return holds no more of a value than its
// mask.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/collect/darwin/secrets.h"

namespace {

using namespace corvane::collect::darwin;

const std::string kBullets = "\u2022\u2022\u2022\u2022";

void CheckMask(const std::string& mask) {
  // At most four characters of at most four bytes each, then the bullets.
  if (mask.size() < kBullets.size() || mask.size() > 16 + kBullets.size() ||
      mask.compare(mask.size() - kBullets.size(), kBullets.size(), kBullets) != 0) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<Cred> creds;
  switch (CORVANE_SECRETS_TARGET) {
    case 0: {
      static const Scanner s = NewScanner({"acme.", "x+y"});
      auto found = s.Scan(in);
      for (const auto& f : found) {
        CheckMask(f.Prefix);
        if (f.Hash.size() != 12 || f.Line < 1 || f.Count < 1) std::abort();
      }
      // The one-pass filter answers what a search for each prefix would.
      bool any = false;
      for (const auto& d : s.Detectors()) {
        any |= in.find(d.prefix) != std::string_view::npos;
      }
      if (s.Prefilter(in) != any || (!any && !found.empty())) std::abort();
      return 0;
    }
    case 1:
      creds = ParseGHHosts(in);
      break;
    case 2:
      creds = ParseAWSCredentials(in);
      break;
    case 3:
      creds = ParseKubeconfig(in);
      break;
    case 4:
      creds = ParseDockerConfig(in);
      break;
    case 5:
      creds = ParseNpmrc(in);
      break;
    case 6:
      creds = ParseNetrc(in);
      break;
    case 7:
      (void)ParseGcloudADC(in);
      return 0;
  }
  for (const auto& c : creds) {
    if (!c.Prefix.empty()) CheckMask(c.Prefix);
  }
  return 0;
}
