#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace corvane::daemon {

// The command line of corvaned, defaults applied.
struct Flags {
  bool dev = false;
  std::string socket;
  std::string data;
  std::string config_path;
  bool allow_actions = false;
  bool version = false;
};

// Parses the arguments after the program name. On a parse error (help included) the problem
// and the usage summary have been written to err_out, and the error is returned.
Result<Flags> ParseFlags(const std::vector<std::string>& args, std::string* err_out);

// Refuses a configuration file that others may write or that root does not own; a missing file
// passes.
Status CheckRootOnly(const std::string& path);

// Loads NAME=value lines of secrets.env into the environment; variables already set win. With
// strict, the file must be owned by root with no bit for group or others. Returns the names the
// file defines (also those kept from the environment), which never reach child processes.
Result<std::vector<std::string>> LoadSecretsFile(const std::string& path, bool strict);

}  // namespace corvane::daemon
