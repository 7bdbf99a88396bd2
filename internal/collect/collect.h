#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/inventory/inventory.h"

// What the agent asks of the Mac: collectors, each giving every item it could read together
// with its problems, and the code-signature checker they share. The platform's collectors live
// in collect/darwin; this package names only their interfaces.
namespace corvane::collect {

// What one collector run gives: every item it could read and, beside them, its problems joined
// into one error (absent when there were none). Never one instead of the other.
struct Collection {
  std::vector<inventory::Item> items;
  std::optional<Error> error;
  // A problem was running out of file descriptors: the items are then only part of what is
  // there and must not stand for the inventory.
  bool exhausted = false;

  // Adds a problem after those met so far: one keeps its code, several join their texts, a
  // line each. An absent problem adds nothing.
  void Add(const std::optional<Error>& problem);
  // Moves another part's items and problems after these.
  void Append(Collection&& more);
};

// The unit of collection the agent runs, one after another.
class Collector {
 public:
  virtual ~Collector() = default;
  // The context carries the caller's deadline.
  virtual Collection Collect(const Ctx& ctx) = 0;
  virtual std::string Name() const = 0;
};

// How long the named collector's last result stands before a scheduled scan runs it again; zero:
// every scan. A scan the owner asks for runs every collector.
Duration RunEvery(std::string_view collector);

// Code-signing facts of one executable or bundle. Never fails: an unknown answer is status
// "unknown".
class Signer {
 public:
  virtual ~Signer() = default;
  virtual inventory::Signer Check(const Ctx& ctx, const std::string& path) = 0;
  // The same with stat(2) of the path, taken within the current collection pass, in hand: a
  // checker that keys its answers by the file's identity need not ask for it again.
  virtual inventory::Signer CheckStat(const Ctx& ctx, const std::string& path,
                                      const struct stat& st) {
    (void)st;
    return Check(ctx, path);
  }
};

}  // namespace corvane::collect
