// verify-export over a signed folder whose list names one 64 MiB file once or ten times: each
// file is read once, so both take the same time; a forged list costs no hashing at all.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "internal/base/crypto.h"
#include "internal/base/strings.h"
#include "internal/base/tempfolder.h"
#include "internal/evidence/evidence.h"

namespace corvane::evidence {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// A folder listing big.bin `lines` times, signed by a fresh key unless forged.
void MakeFolder(const fs::path& dir, int lines, bool forged) {
  fs::create_directories(dir);
  const std::string big(64 << 20, 'x');
  Write(dir / "big.bin", big);
  auto key = Ed25519Key::FromSeed(std::string(32, '\1'));
  const std::string integrity = "{\"exported\": \"2026-03-01T08:15:00Z\", \"public_key\": \"" +
                                HexEncode(key->PublicKey()) + "\"}\n";
  Write(dir / "integrity.json", integrity);
  std::string sums = Sha256Hex(integrity) + "  integrity.json\n";
  for (int i = 0; i < lines; ++i) sums += Sha256Hex(big) + "  big.bin\n";
  Write(dir / "SHA256SUMS", sums);
  auto sig = Ed25519Sign(*key, SignedMessage(forged ? sums + "\n" : sums));
  Write(dir / "SHA256SUMS.sig", HexEncode(*sig) + "\n");
}

void BM_VerifyFileListed(benchmark::State& state) {
  TempFolder tmp("corvane-verify-bench");
  const fs::path dir = fs::path(tmp.path()) / "export";
  const bool forged = state.range(1) != 0;
  MakeFolder(dir, static_cast<int>(state.range(0)), forged);
  for (auto _ : state) {
    auto v = Verify(dir.string());
    if (static_cast<bool>(v) == forged) state.SkipWithError("unexpected verdict");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_VerifyFileListed)
    ->ArgNames({"lines", "forged"})
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::evidence
