#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 in build-fuzz and runs each for N seconds: the
# redactor's, the three property-list forms' and, when the app is built (Qt 6 present), the
# app's socket framing.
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
targets=(redact_fuzz plist_binary_fuzz plist_xml_fuzz plist_text_fuzz)
secret_parsers=(detectors gh_hosts aws_credentials kubeconfig docker_config npmrc netrc gcloud_adc)
for p in "${secret_parsers[@]}"; do targets+=("secrets_${p}_fuzz"); done
all_targets="$(ninja -C "$build" -t targets all 2>/dev/null || true)"
if grep -q '^ndjson_fuzz:' <<<"$all_targets"; then
  targets+=(ndjson_fuzz)
fi
ninja -C "$build" "${targets[@]}"

# Runs one fuzz binary for the given time on its corpus folder; any undefined behaviour stops it.
run() {
  UBSAN_OPTIONS=halt_on_error=1 "$1" \
    -max_total_time="$seconds" -max_len=65536 -timeout=10 -print_final_stats=1 "$2"
}

mkdir -p "$corpus"
# A few seeds so the fuzzer starts from the shapes that matter.
printf 'ghp_%s' "$(printf 'A%.0s' $(seq 36))" >"$corpus/seed-token"
printf 'x sk-ant-abc sk-proj-%s,\n' "$(printf 'b%.0s' $(seq 20))" >"$corpus/seed-overlap"
printf -- '-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\nafter' >"$corpus/seed-pem"
printf -- '-----BEGIN PRIVATE KEY----- [redacted]\nkeep' >"$corpus/seed-redacted"

run "$build/internal/redact/redact_fuzz" "$corpus"

# The property-list forms, seeded with the simulated Mac's own files and a deep nesting each.
for form in binary xml text; do
  dir="$build/corpus/plist-$form"
  mkdir -p "$dir"
  find "$root/examples" "$root/internal/collect" -name '*.plist' -size -64k -exec cp {} "$dir/" \; 2>/dev/null || true
  case "$form" in
    binary) printf 'bplist00\xa1\x01\xa0\x08\x0a\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0b' >"$dir/seed-chain" ;;
    xml) printf '<plist><array><array><dict><key>a</key><array/></dict></array></array></plist>' >"$dir/seed-nest" ;;
    text) printf '{ a = ( "\\U00e9\\101", <0a0b>, { b = c; } ); }' >"$dir/seed-nest" ;;
  esac
  run "$build/internal/collect/darwin/plist_${form}_fuzz" "$dir"
done

if [[ " ${targets[*]} " == *" ndjson_fuzz "* ]]; then
  app_corpus="$build/corpus/ndjson"
  mkdir -p "$app_corpus"
  printf '\x10{"id":1,"result":{}}\n{"event":"status","data":{"device":"m","items":3}}\n' \
    >"$app_corpus/seed-reply"
  printf '\x07{"event":"alert","data":{"id":"a","items":[{"kind":"cron","key":"k"}],"at":"2024-05-01T10:00:00.5Z"}}\r\n' \
    >"$app_corpus/seed-alert"
  printf '\x20{"id":2,"result":[{"item":{"kind":"x","key":"k"},"state":"pending"}]}\n{"id":3,"error":7}\n' \
    >"$app_corpus/seed-inventory"
  run "$build/Corvane/core/ndjson_fuzz" "$app_corpus"
fi

# The secret detectors and the credential-file parsers, each from one small seed.
for p in "${secret_parsers[@]}"; do
  dir="$build/corpus/secrets-$p"
  mkdir -p "$dir"
  case "$p" in
    detectors) printf 'a\nk=AKIA%s\r\n-----BEGIN EC PRIVATE KEY-----\nxoxb-1234567890\n' "$(printf 'Z%.0s' $(seq 16))" >"$dir/seed" ;;
    gh_hosts) printf 'github.com:\n  users:\n    ann:\n      oauth_token: abc\n' >"$dir/seed" ;;
    aws_credentials) printf '[dev]\naws_access_key_id = ASIAX\n' >"$dir/seed" ;;
    kubeconfig) printf 'users:\n- name: a\n  user:\n    exec: {command: x}\n' >"$dir/seed" ;;
    docker_config) printf '{"auths":{"r":{"auth":"eA=="}}}' >"$dir/seed" ;;
    npmrc) printf '//r/:_authToken=${T}\n_auth=x\n' >"$dir/seed" ;;
    netrc) printf 'machine h login l password p\ndefault password q\n' >"$dir/seed" ;;
    gcloud_adc) printf '{"type":"service_account"}' >"$dir/seed" ;;
  esac
  run "$build/internal/collect/darwin/secrets_${p}_fuzz" "$dir"
done
