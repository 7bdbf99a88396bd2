#pragma once

// What the "Mon Mac" window works out from the store: the order of the ten domains, its
// French sentences, the donut's hit test, the finding cards' tone, and what starts with the
// Mac grouped by publisher ("macOS" for Apple's own items, else the signing company).
// Plain functions of their arguments, so the window only draws them.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/core/models.h"
#include "Corvane/core/remedies.h"

namespace corvane::app {

class AppStore;

// The domains worst first; equal verdicts keep their category order.
std::vector<DomainStatus> displayOrder(std::vector<DomainStatus> domains);

// "10 domaines surveillés, N éléments." and what the last scan says.
std::string freshnessLine(const std::vector<DomainStatus>& domains, bool scanning,
                          const std::optional<Date>& lastScan, const Date& now);
// The sentence beside the donut, from the counts of check and danger domains.
std::string summarySentence(int checks, int dangers);
// The donut's centre when nothing is pointed at: "En danger"/"Protégé", then its line.
std::string centreTitle(Verdict overall);
std::string centreLine(int dangers);
// "Bilan : …" for accessibility.
std::string donutAccessibleLabel(int normals, int checks, int dangers);
// "%@ : %@", the tooltip of a segment.
std::string segmentTooltip(const DomainStatus& d);
// The second line of a domain card.
std::string domainDetail(const DomainStatus& d);

// The segment under a point of the donut's square (origin top-left, y down), or none in
// the hole, outside the ring or outside the inscribed circle.
std::optional<int> donutSegmentAt(double side, int count, double x, double y);

struct StartupGroup {
  std::string name;                     // unique among the groups
  std::vector<InventoryEntry> entries;  // never empty, in inventory order
  Verdict verdict = Verdict::normal;
  std::optional<Alert> alert;  // the first open alert found in entry order
};

// The open alert that names an item key, as AppStore::firstOpenAlert gives it.
using AlertForKey = std::function<std::optional<Alert>(const std::string& key)>;

// Groups the start-up inventory (reference entries left out), worst verdict first, then by
// name without regard to letter case in the current locale. A quarantined entry is normal and
// takes no alert.
std::vector<StartupGroup> startupGroups(const std::vector<InventoryEntry>& startup,
                                        const AlertForKey& alertFor);
std::vector<StartupGroup> startupGroups(const std::vector<InventoryEntry>& startup,
                                        const AppStore& store);

// How many groups the section lists: 8 unless every one is asked for.
inline constexpr size_t kStartupGroupsShown = 8;
// "Tout voir (N)" or "Afficher moins"; empty when every group fits.
std::string startupToggleText(size_t groups, bool showAll);

// The row's second line: who publishes it, then how it starts.
std::string startupSecondLine(const StartupGroup& group);
// The row's chip: its text and the palette colour's name.
struct StartupChip {
  std::string text;
  std::string color;
  bool operator==(const StartupChip&) const = default;
};
StartupChip startupChip(const StartupGroup& group);
// The palette names of a verdict's colours.
std::string strongColor(Verdict v);
std::string softColor(Verdict v);

}  // namespace corvane::app
