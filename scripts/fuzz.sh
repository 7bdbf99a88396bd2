#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 in build-fuzz and runs the redactor's for N seconds.
# Usage: scripts/fuzz.sh [seconds]   (default 20)
set -euo pipefail

seconds="${1:-20}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
corpus="$build/corpus/redact"

if ! command -v clang++-19 >/dev/null; then
  echo "fuzz: clang++-19 is missing (apt-get install -y clang-19 libclang-rt-19-dev)" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON -DCORVANE_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
ninja -C "$build" redact_fuzz

mkdir -p "$corpus"
# A few seeds so the fuzzer starts from the shapes that matter.
printf 'ghp_%s' "$(printf 'A%.0s' $(seq 36))" >"$corpus/seed-token"
printf 'x sk-ant-abc sk-proj-%s,\n' "$(printf 'b%.0s' $(seq 20))" >"$corpus/seed-overlap"
printf -- '-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\nafter' >"$corpus/seed-pem"
printf -- '-----BEGIN PRIVATE KEY----- [redacted]\nkeep' >"$corpus/seed-redacted"

UBSAN_OPTIONS=halt_on_error=1 "$build/internal/redact/redact_fuzz" \
  -max_total_time="$seconds" -max_len=65536 -timeout=10 -print_final_stats=1 "$corpus"
