#pragma once

#include "internal/collect/darwin/env.h"

namespace corvane::collect::darwin {

// The collector "software": installed software as items of kind "package": installer package
// receipts, application bundles, Homebrew formulae and casks. Nothing is hashed or checked.
class Software {
 public:
  explicit Software(Env& env) : files_(env.files), accounts_(env.accounts), apps_(env.apps) {}

  Collection Collect(const Ctx& ctx);

 private:
  Item Application(const App& app, const ReceiptIndex& receipts);
  Items Homebrew(const Ctx& ctx, const std::string& folder, std::string_view origin);

  const Files& files_;
  Accounts& accounts_;
  Apps& apps_;
};

}  // namespace corvane::collect::darwin
