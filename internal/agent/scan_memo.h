#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/baseline/baseline.h"
#include "internal/inventory/inventory.h"
#include "internal/store/store.h"

namespace corvane::agent {

// What a scan keeps for the next one, so that a Mac that has not changed costs little. Three
// pieces of work are saved, each only where its result is known to be the same:
// - Redaction. Each collector's last full result is kept as collected and, beside it, redacted.
//   Redaction depends on nothing but the item, so an item collected equal at the same place
//   keeps its redacted form.
// - Writes. The redacted items a scan hands to the store come back from it with their
//   first-seen time; those given back are, by construction, the very items the store returned.
//   The store is told which ones they are and the generation of the call that returned them;
//   it leaves their rows alone only while that call is its last and no other connection has
//   written the table since.
// - Comparisons. An item found equal to its reference entry, given back and lent again
//   unchanged, compared against the same state of the reference (the store numbers each one),
//   is equal still and is not compared again.
// Anything that does not match (a store that did not keep the items in order, a failed call, a
// new reference) only sends the items the long way again. Used under the agent's scan lock.
class ScanMemo {
 public:
  using Redact = std::function<inventory::Item(const inventory::Item&)>;
  explicit ScanMemo(Redact redact) : redact_(std::move(redact)) {}

 private:
  struct LastResult;

 public:
  // One collection, redacted, in collector order: its items are lent by the memo until given
  // back.
  class Lent {
   public:
    std::vector<inventory::Item> items;

   private:
    friend class ScanMemo;
    struct Loan {
      LastResult* from;
      size_t index;
    };
    std::vector<Loan> loans;  // one per item
    // One per item: the item is the one the store returned for its key at the last scan.
    std::vector<bool> unchanged;
    // Set by Save: the items the store returned before were compared with the reference.
    bool compared = false;
  };

  // A collection is made collector by collector, in their order, then lent whole.
  // Adds the collector's last result; false when it has none.
  bool AddLast(const std::string& collector);
  // Keeps the collector's new full result as its last and adds it.
  void AddNew(const std::string& collector, std::vector<inventory::Item> raw);
  // The added results as one collection; the memo holds none of it until it is given back.
  Lent Lend();

  // Replaces the store's items with the collection's, which move to the store, telling it
  // which of them it returned at the last scan.
  Result<store::Store::Replaced> Save(store::Store& store, Lent* lent);
  // The changes from the reference, of that generation, to the items the store kept of the
  // collection.
  std::vector<baseline::Change> Diff(const baseline::ItemMap& reference,
                                     uint64_t reference_generation, const Lent& lent,
                                     const store::Store::Replaced& stored);
  // Gives the stored items back to the results they were lent from; stored keeps none.
  void GiveBack(const Lent& lent, store::Store::Replaced* stored);

 private:
  // A collector's last full result as collected, and beside it the same items redacted.
  struct LastResult {
    std::vector<inventory::Item> raw;
    std::vector<inventory::Item> redacted;
    std::vector<bool> ready;  // redacted[i] holds raw[i] redacted, given back by the last scan
    // The last comparison with the reference found redacted[i] equal to its entry.
    std::vector<bool> equal;
  };

  void lendParts();

  Redact redact_;
  std::map<std::string, LastResult> last_;  // by collector name
  // The collection in the making: its results, lent once all are added (or before a collector
  // of the same name replaces one).
  std::vector<LastResult*> parts_;
  Lent lending_;
  // The store's generation of the items last given back.
  uint64_t generation_ = 0;
  // The items the store returned last were compared with the reference of this generation.
  bool compared_ = false;
  uint64_t compared_reference_ = 0;
};

}  // namespace corvane::agent
