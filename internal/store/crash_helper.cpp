// Writes to a store without end until it is killed: replaces items, changes the reference and
// appends to the journal. Prints "ready", then the number of each journal entry once committed.
// Used by the crash-safety test.

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "internal/store/store.h"

namespace {

void Say(const std::string& line) {
  std::string s = line + "\n";
  (void)!::write(1, s.data(), s.size());
}

corvane::inventory::Item MakeItem(int i, int version) {
  corvane::inventory::Item it;
  it.kind = i % 3 ? "launch_daemon" : "package";
  it.key = "item-" + std::to_string(i);
  it.name = "name " + std::to_string(i);
  it.path = "/Library/LaunchDaemons/" + it.key + ".plist";
  it.signer.status = "signed";
  it.sha256 = std::string(64, static_cast<char>('a' + version % 6));
  it.meta = {{"version", std::to_string(version)}};
  return it;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_crash_helper DATA_DIR ROUND\n");
    return 2;
  }
  auto opened = corvane::store::Store::Open(argv[1]);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().text.c_str());
    return 1;
  }
  auto& store = **opened;
  const int round = std::atoi(argv[2]);
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  Say("ready");
  for (int n = 0;; ++n) {
    std::vector<corvane::inventory::Item> items;
    int count = std::uniform_int_distribution<int>(0, 300)(rng);
    for (int i = 0; i < count; ++i) items.push_back(MakeItem(i, n));
    if (!store.ReplaceItems(items)) return 1;
    if (n % 7 == 0) {
      if (!store.SetBaseline(items)) return 1;
    } else if (!store.AddToBaseline("update", MakeItem(n % 50, n))) {
      return 1;
    }
    if (!store.Journal("scan", corvane::Json{{"round", round}, {"n", n}})) return 1;
    Say(std::to_string(n));
  }
}
