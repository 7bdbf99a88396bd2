#pragma once

#include <string>

#include "internal/act/record.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/inventory/inventory.h"

// The owner's "stop" on one launch item and its undo. An actor moves the item's file into the
// quarantine and unloads its job; the record it returns is everything needed to put the item
// back, so a stopped item is always restorable.
namespace corvane::act {

// Carries out the owner's "stop" on one launch item and undoes it. Implementations keep no
// state between calls: the record is the whole memory, and the caller keeps it.
class Actor {
 public:
  virtual ~Actor() = default;

  // Puts a stopped item back from its record: the file returns to its place with its mode and
  // owner, and the jobs booted out are loaded again. Also undoes a Stop whose record the caller
  // could not save, so nothing is left in quarantine without a way back. Errors begin
  // "restore: ".
  virtual Status Restore(const Ctx& ctx, const Record& record) = 0;

  // Unloads the item's job, moves its file into quarantine_dir after checking the copy, and
  // ends the processes of its program. Errors begin "stop: "; a failed stop leaves the file
  // where it was and reloads what it unloaded.
  virtual Result<Record> Stop(const Ctx& ctx, const inventory::Item& item,
                              const std::string& quarantine_dir) = 0;
};

}  // namespace corvane::act
