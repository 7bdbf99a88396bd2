// libFuzzer target: arbitrary bytes from the daemon's socket through the line buffer, the
// line decoder and the record decoders. Nothing may crash, whatever the daemon sends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Corvane/core/ndjson.h"
#include "Corvane/core/transport.h"

using namespace corvane::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // A small limit so the fuzzer reaches the discarding of oversized remainders; the first
  // byte cuts the input into receives of varying sizes.
  NDJSON::LineBuffer buffer(512);
  size_t step = in.empty() ? 1 : static_cast<unsigned char>(in[0]) % 97 + 1;
  for (size_t at = 0; at < in.size(); at += step) {
    for (const auto& line : buffer.append(in.substr(at, step))) {
      auto incoming = NDJSON::decode(line);
      if (!incoming) continue;
      if (auto* ev = std::get_if<NDJSON::Event>(&*incoming)) {
        (void)DaemonEvent::decode(ev->name, ev->data);
      } else if (auto& r = std::get<NDJSON::Response>(*incoming); r.result) {
        (void)decodeRecord<std::vector<Alert>>(*r.result);
        (void)decodeRecord<std::vector<InventoryEntry>>(*r.result);
        (void)decodeRecord<DaemonStatus>(*r.result);
        (void)decodeRecord<Counts>(*r.result);
        (void)decodeRecord<EvidenceBundle>(*r.result);
      }
    }
  }
  return 0;
}
