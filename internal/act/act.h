#pragma once

#include <functional>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/inventory/inventory.h"
#include "internal/inventory/record.h"

// The owner's "stop" on one launch item and its undo. An actor moves the item's file into the
// quarantine and unloads its job; the record it returns is everything needed to put the item
// back, so a stopped item is always restorable.
namespace corvane::act {

// What a stop did, as the actor returns it and the store keeps it.
using Record = inventory::Record;

// Carries out the owner's "stop" on one launch item and undoes it. Implementations keep no
// state between calls: the record is the whole memory, and the caller keeps it.
class Actor {
 public:
  // Called with the record as it will stand once the file has moved, just before the move;
  // an error cancels the stop. The caller writes its intent there, so a crash during the move
  // leaves a trail.
  using BeforeMove = std::function<Status(const Record& planned)>;

  // Where a record's file lies now: at its original path, at its stored path, and whether
  // each copy holds the recorded content.
  struct Place {
    bool original = false;
    bool original_intact = false;
    bool stored = false;
    bool stored_intact = false;
  };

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
                              const std::string& quarantine_dir, const BeforeMove& before_move) = 0;

  // Looks at both places of a record, to settle a stop or restore cut short by a crash.
  virtual Result<Place> Locate(const Record& record) = 0;
};

}  // namespace corvane::act
