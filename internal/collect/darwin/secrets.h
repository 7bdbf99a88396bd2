#pragma once

// The secret scan: recognisers of tokens and keys left in clear text, the mask that stands for a
// secret everywhere, the parsers of seven command-line tools' credential files, and the
// collector "secrets" that walks the places where such secrets are left.
//
// No value of a secret leaves this package: a `Finding` or a `Cred` carries only the mask
// (`MaskValue`) and, for a finding, the first 12 hexadecimal digits of the value's SHA-256.

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/collect/darwin/env.h"

namespace corvane::collect::darwin {

// The mask of a secret value: its first four characters (UTF-8 code points; a byte that does
// not decode counts as one) followed by four bullets.
std::string MaskValue(std::string_view value);

// One distinct secret value found in one text.
struct Finding {
  std::string Type;    // the detector type
  std::string Prefix;  // MaskValue of the matched text
  std::string Hash;    // the first 6 bytes of the match's SHA-256, 12 lowercase hex digits
  int64_t Line = 0;    // the line, from 1, of the first occurrence
  int64_t Count = 0;   // occurrences of the same value for the same type
};

// The eleven built-in detectors and one custom detector per configured extra prefix. Never
// changed after it is built, so one scanner may serve many threads.
class Scanner {
 public:
  struct Detector {
    std::string typ;
    std::string prefix;  // a fixed byte string every match contains
    std::shared_ptr<const re2::RE2> re;
  };

  const std::vector<Detector>& Detectors() const { return dets_; }

  // Whether any detector's fixed prefix occurs anywhere in the bytes.
  bool Prefilter(std::string_view data) const;
  // The distinct secret values in the bytes, by line then type.
  std::vector<Finding> Scan(std::string_view data) const;

  // The places where some prefix may start, found in one pass over the data for all detectors.
  struct Filter;

 private:
  friend Scanner NewScanner(const std::vector<std::string>& prefixes);
  std::vector<Detector> dets_;
  std::shared_ptr<const Filter> filter_;
};

// The built-in detectors followed by one per extra prefix longer than 2 bytes once trimmed.
Scanner NewScanner(const std::vector<std::string>& prefixes);

// One credential named in a tool's configuration file; never its value.
struct Cred {
  std::string Tool;     // "gh", "aws", "kubectl", "docker", "npm", "netrc" or "gcloud"
  std::string ID;       // host, profile, user, registry, machine, file or account name
  std::string Type;     // e.g. "gh_oauth", "aws_permanent_key"
  std::string Storage;  // "file", "keychain", "env" or "external"
  std::string Prefix;   // the mask when the parser read the value, else empty
  bool operator==(const Cred&) const = default;
};

// The credential-file parsers: bytes of the file in, credentials out; a file that does not
// decode gives an empty list.
std::vector<Cred> ParseGHHosts(std::string_view data);
std::vector<Cred> ParseAWSCredentials(std::string_view data);
std::vector<Cred> ParseKubeconfig(std::string_view data);
std::vector<Cred> ParseDockerConfig(std::string_view data);
std::vector<Cred> ParseNpmrc(std::string_view data);
std::vector<Cred> ParseNetrc(std::string_view data);
// The "type" member of a Google Cloud credential file; empty when there is none.
std::string ParseGcloudADC(std::string_view data);

// The file filters of the areas "env_file" (exact names) and "downloads" (text extensions).
bool IsEnvFile(std::string_view path);
bool TextLike(std::string_view path);

// Full Disk Access: the TCC database opens for reading.
bool FullDisk(const Files& files);

// The collector "secrets": secrets in clear text in each account's shell and database
// histories, credential files, AI-tool folders, Downloads and environment files, and in the tool
// temporary folders. It runs as root over folders that users control, so no walk follows a
// symbolic link, folders are opened one level at a time below the place they start from, and
// only regular files are read, through the bounded reader, within a byte budget per run.
class Secrets {
 public:
  explicit Secrets(Env& env) : env_(env) {}
  Collection Collect(const Ctx& ctx);

 private:
  Env& env_;
  // Built at the first run and kept: the prefixes never change, and compiling the detectors
  // each scan cost more than the walk.
  std::once_flag built_;
  std::optional<Scanner> scanner_;
};

}  // namespace corvane::collect::darwin
