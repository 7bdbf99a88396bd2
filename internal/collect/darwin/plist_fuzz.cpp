// libFuzzer targets, one per property-list form (CORVANE_PLIST_FORM): decoding never crashes,
// however deep or shared the input, and whatever decodes also reads as a launch job and a
// receipt without crashing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/collect/darwin/darwin.h"
#include "internal/collect/darwin/plist.h"

namespace {

// Steers the input to the decoder of one form.
std::string Steer(std::string in) {
#if CORVANE_PLIST_FORM == 1
  if (!in.starts_with("bplist")) in.insert(0, "bplist00");
#elif CORVANE_PLIST_FORM == 2
  if (!in.starts_with("<")) in.insert(0, "<?xml version=\"1.0\"?><plist version=\"1.0\">");
#else
  while (!in.empty() && (in.front() == '<' || in.starts_with("bplist"))) in.erase(0, 1);
#endif
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in = Steer(std::string(reinterpret_cast<const char*>(data), size));
  auto v = corvane::collect::darwin::DecodePlist(in);
  if (v) {
    (void)corvane::collect::darwin::ParseLaunchPlist(in);
    (void)corvane::collect::darwin::ParseReceipt(in);
  }
  return 0;
}
