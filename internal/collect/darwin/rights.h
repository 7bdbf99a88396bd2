#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/collect/darwin/env.h"

namespace corvane::collect::darwin {

// One key line of an authorized_keys file.
struct AuthorizedKey {
  std::string type;         // e.g. ssh-ed25519
  std::string fingerprint;  // "SHA256:" + unpadded Base64 of the blob's SHA-256, as ssh prints
  std::string comment;      // the words after the blob
  std::string options;      // the option names before the type, joined with ","
  bool operator==(const AuthorizedKey&) const = default;
};

// One logical line of a sudoers file.
struct SudoLine {
  std::string text;  // continuations joined, white space runs made one space
  bool no_passwd = false;
  bool no_auth = false;  // "!authenticate"
  std::string include;   // what an include line names
  bool operator==(const SudoLine&) const = default;
};

std::vector<SudoLine> ParseSudoers(std::string_view text);
std::vector<AuthorizedKey> ParseAuthorizedKeys(std::string_view text);
// An OpenSSH key type word, security-key types included.
bool IsKeyType(std::string_view word);
// The names of an option list, in order, values dropped: "command=…,no-pty" gives
// "command,no-pty". A comma inside a quoted value is part of the value.
std::string OptionNames(std::string_view text);

// The collector "accounts": who can log in to this Mac and with which rights. The members of
// the administrators' group, the accounts that deserve attention, the sudo rules and the SSH
// keys that open an account.
class AccountRights {
 public:
  explicit AccountRights(Env& env)
      : commands_(env.commands), files_(env.files), accounts_(env.accounts) {}

  Collection Collect(const Ctx& ctx);
  Collection Sudoers();
  Collection SSHKeys(const Ctx& ctx);

 private:
  const Commands& commands_;
  const Files& files_;
  Accounts& accounts_;
};

}  // namespace corvane::collect::darwin
