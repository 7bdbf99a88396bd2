#include "Corvane/core/monmac.h"

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "Corvane/core/app_store.h"
#include "Corvane/core/l10n.h"
#include "Corvane/core/labels.h"
#include "Corvane/core/plainnames.h"

namespace corvane::app {
namespace {

// The application's name in a bundle path: its last component without its extension.
std::string applicationName(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = last.rfind('.');
  if (dot != std::string_view::npos && dot != 0) last = last.substr(0, dot);
  return std::string(last);
}

std::string countText(int64_t n) {
  if (n == 1) return L("1 élément");
  return tr("%1 éléments").arg(n).toStdString();
}

}  // namespace

std::vector<DomainStatus> displayOrder(std::vector<DomainStatus> domains) {
  std::stable_sort(
      domains.begin(), domains.end(),
      [](const DomainStatus& a, const DomainStatus& b) { return a.verdict > b.verdict; });
  return domains;
}

std::string freshnessLine(const std::vector<DomainStatus>& domains, bool scanning,
                          const std::optional<Date>& lastScan, const Date& now) {
  int64_t items = 0;
  for (const auto& d : domains) items += d.total;
  // Ten domains are watched whatever the list holds.
  std::string base = tr("%1 domaines surveillés, %2 éléments.")
                         .arg(static_cast<qlonglong>(kAllCategories.size()))
                         .arg(items)
                         .toStdString();
  if (scanning) return base + " " + L("Vérification en cours…");
  if (lastScan) {
    return base + " " +
           tr("Vérifié %1.").arg(QString::fromStdString(relativeAge(*lastScan, now))).toStdString();
  }
  return base;
}

std::string summarySentence(int checks, int dangers) {
  if (dangers == 1) return L("Un domaine demande votre attention tout de suite.");
  if (dangers >= 2) {
    return tr("%1 domaines demandent votre attention tout de suite.").arg(dangers).toStdString();
  }
  if (checks == 0) return L("Votre Mac va bien. Rien à faire.");
  if (checks == 1) return L("Votre Mac va bien. 1 domaine a un point à vérifier.");
  return tr("Votre Mac va bien. %1 domaines ont un point à vérifier.").arg(checks).toStdString();
}

std::string centreTitle(Verdict overall) {
  return overall == Verdict::danger ? L("En danger") : L("Protégé");
}

std::string centreLine(int dangers) {
  if (dangers <= 0) return L("aucun danger");
  return tr("%1 à traiter").arg(dangers).toStdString();
}

std::string donutAccessibleLabel(int normals, int checks, int dangers) {
  return tr("Bilan : %1 domaines normaux, %2 à vérifier, %3 dangereux")
      .arg(normals)
      .arg(checks)
      .arg(dangers)
      .toStdString();
}

std::string segmentTooltip(const DomainStatus& d) {
  return tr("%1 : %2")
      .arg(QString::fromStdString(plainTitle(d.category)), QString::fromStdString(label(d.verdict)))
      .toStdString();
}

std::string domainDetail(const DomainStatus& d) {
  switch (d.verdict) {
    case Verdict::danger:
      return tr("%1 à traiter maintenant").arg(d.open).toStdString();
    case Verdict::check:
      return tr("%1 · %2 à vérifier")
          .arg(QString::fromStdString(countText(d.total)))
          .arg(d.open)
          .toStdString();
    case Verdict::normal:
      break;
  }
  if (d.total > 0) {
    return tr("%1 · tout est normal").arg(QString::fromStdString(countText(d.total))).toStdString();
  }
  switch (d.category) {
    case Category::drivers:
      return L("aucun pilote ajouté");
    case Category::management:
      return L("aucune · le Mac est à vous");
    case Category::remote:
      return L("aucun outil · personne");
    case Category::secrets:
      return L("aucune clé laissée en clair");
    default:
      return L("rien à signaler");
  }
}

std::optional<int> donutSegmentAt(double side, int count, double x, double y) {
  const double cx = side / 2, cy = side / 2;
  const double d = std::hypot(x - cx, y - cy);
  if (d > side / 2) return std::nullopt;  // outside the donut's pointer area
  const double R = (side - 6) / 2;
  if (d < R - 24 - 8 || d > R + 4) return std::nullopt;
  if (count <= 0) return std::nullopt;
  double a = std::atan2(x - cx, -(y - cy));
  if (a < 0) a += 2 * std::numbers::pi;
  const double f = a / (2 * std::numbers::pi);
  return std::min(count - 1, static_cast<int>(std::floor(count * f)));
}

std::vector<StartupGroup> startupGroups(const std::vector<InventoryEntry>& startup,
                                        const AlertForKey& alertFor) {
  std::vector<StartupGroup> groups;
  for (const auto& entry : startup) {
    if (entry.state == ItemState::reference) continue;
    const Item& item = entry.item;
    std::string name;
    if (item.signer.apple) {
      name = "macOS";
    } else if (auto company = companyName(item.signer)) {
      name = *company;
    } else {
      name = displayName(item);
    }
    // A stopped item no longer runs: an alert still open on it (a burst alarm naming several
    // items) neither makes it dangerous nor asks the owner to look at it again.
    const bool stopped = entry.state == ItemState::quarantined;
    std::optional<Alert> alert = alertFor && !stopped ? alertFor(item.key) : std::nullopt;
    Verdict verdict = Verdict::normal;
    if (alert) {
      verdict = alert->level == Level::alarm ? Verdict::danger : Verdict::check;
    } else if (entry.state == ItemState::pending || entry.state == ItemState::watch) {
      verdict = Verdict::check;
    }
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const StartupGroup& g) { return g.name == name; });
    if (it != groups.end()) {
      it->entries.push_back(entry);
      it->verdict = std::max(it->verdict, verdict);
      if (!it->alert) it->alert = std::move(alert);
    } else {
      groups.push_back({std::move(name), {entry}, verdict, std::move(alert)});
    }
  }
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(groups.begin(), groups.end(), [&](const StartupGroup& a, const StartupGroup& b) {
    if (a.verdict != b.verdict) return a.verdict > b.verdict;
    return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
  });
  return groups;
}

std::vector<StartupGroup> startupGroups(const std::vector<InventoryEntry>& startup,
                                        const AppStore& store) {
  return startupGroups(startup,
                       [&store](const std::string& key) { return store.firstOpenAlert(key); });
}

std::string startupToggleText(size_t groups, bool showAll) {
  if (groups <= kStartupGroupsShown) return "";
  if (showAll) return L("Afficher moins");
  return tr("Tout voir (%1)").arg(static_cast<qulonglong>(groups)).toStdString();
}

std::string startupSecondLine(const StartupGroup& group) {
  if (group.entries.empty()) return "";
  const Item& item = group.entries.front().item;
  const std::string signer = signerPhrase(item);
  std::string head;
  if (group.entries.size() == 1) {
    head = signer;
  } else {
    std::set<std::string> names;  // distinct, in plain byte order
    for (const auto& e : group.entries) {
      if (auto path = programPath(e.item)) names.insert(applicationName(*path));
    }
    std::string first;
    if (names.size() < 2) {
      first = countText(static_cast<int64_t>(group.entries.size()));
    } else {
      for (const auto& n : names) first += (first.empty() ? "" : ", ") + n;
    }
    head = tr("%1 · %2")
               .arg(QString::fromStdString(first), QString::fromStdString(signer))
               .toStdString();
  }
  head = upperFirst(head);
  head += head.ends_with('.') ? " " : ". ";
  return head + startupKindPhrase(item.kind);
}

StartupChip startupChip(const StartupGroup& group) {
  if (group.verdict == Verdict::normal &&
      std::any_of(group.entries.begin(), group.entries.end(),
                  [](const InventoryEntry& e) { return e.state == ItemState::quarantined; })) {
    return {L("Arrêté"), "textSecondary"};
  }
  return {label(group.verdict), softColor(group.verdict)};
}

std::string strongColor(Verdict v) {
  switch (v) {
    case Verdict::danger:
      return "crimson";
    case Verdict::check:
      return "amber";
    case Verdict::normal:
      break;
  }
  return "green";
}

std::string softColor(Verdict v) {
  switch (v) {
    case Verdict::danger:
      return "redSoft";
    case Verdict::check:
      return "amberSoft";
    case Verdict::normal:
      break;
  }
  return "greenSoft";
}

}  // namespace corvane::app
