/*
 * Builds the whole canned machine from two values, the moment now and the device name, so that
 * equal values give equal data. Small helpers make signers, items and alerts; the item methods
 * combine them, and both the alerts and inventory() call those methods, which keeps an item's key
 * identical on both sides. The open port and the three late items are absent from inventory() and
 * come with portAlert() and pendingAlert(). Nothing is cached except two shared signers, so the
 * methods can be called in whatever order. The system's time zone and locale shape the baseline
 * date and the time shown in the late alarm.
 */
#include "Corvane/core/mock_data.h"

#include <QLocale>
#include <QTimeZone>

namespace corvane::app {
namespace {

// Seconds in a day, in the 64-bit type that addSecs() takes.
constexpr qint64 kDay = 86400;
// The prefixes the two token issuers put before their secrets, shown as the scanner does.
constexpr const char* kGitHubOAuthPrefix = "gho_";
constexpr const char* kAWSKeyPrefix = "AKIA";
constexpr const char* kBullets = "••••";

// An empty team leaves teamID unset instead of storing an empty string. Notarized is the default;
// the orphan kext is the one caller that passes false.
Signer signedBy(std::string name, std::string team, bool notarized = true) {
  Signer s;
  s.status = SignerStatus::signed_;
  s.name = std::move(name);
  if (!team.empty()) s.teamID = std::move(team);
  s.notarized = notarized;
  return s;
}

Signer packageSigner() {
  Signer s;
  s.status = SignerStatus::package;
  s.name = "Homebrew";
  return s;
}

// Leaves Signer at its defaults, whereas unsignedSigner() states that a signature is absent. It is
// used for entries with no program to sign, such as the VPN profile, DNS servers, accounts and
// tokens.
Signer unknownSigner() { return Signer{}; }

// Sets the three fields that each item needs and leaves the rest to the caller. The callers all
// write the key as the kind, a colon, then what identifies the item, as in
// "vpn:com.acme.vpn.profile"; this keeps the same name distinct under two kinds.
Item item(std::string kind, std::string key, std::string name) {
  Item it;
  it.kind = Kind{std::move(kind)};
  it.key = std::move(key);
  it.name = std::move(name);
  return it;
}

// Makes a complete map, so assigning it to meta drops whatever was there. An item with more than a
// note builds its own map, as the first of pendingItems() does.
TextMap note(std::string text) { return TextMap{{"note", std::move(text)}}; }

// Takes the device from d, so every alert names the machine it belongs to. Status, nonce and
// detail keep their defaults; callers that need other values set them on the returned alert.
Alert alert(const MockData& d, std::string id, std::string rule, Level level, std::string title,
            std::string summary, std::vector<Item> items, Date at) {
  Alert a;
  a.id = std::move(id);
  a.rule = std::move(rule);
  a.level = level;
  a.title = std::move(title);
  a.summary = std::move(summary);
  a.items = std::move(items);
  a.at = std::move(at);
  a.device = d.device;
  return a;
}

// One row of constant text, shared by the start-up table and the driver extensions in inventory().
// An empty team means none, and the driver rows leave kind empty because their loop does not read
// it.
struct StartupRow {
  const char* label;
  const char* signer;
  const char* team;
  const char* kind;
};
// Each row becomes one start-up entry keyed by kind and label, so that pair must stay unique. The
// Homebrew row has no team: inventory() gives it the package signer instead of a signed one.
const StartupRow kThirdPartyStartup[] = {
    {"com.microsoft.autoupdate.helper", "Microsoft Corporation", "UBF8T346G9", "privileged_helper"},
    {"com.microsoft.update.agent", "Microsoft Corporation", "UBF8T346G9", "launch_agent"},
    {"us.zoom.ZoomDaemon", "Zoom Video Communications", "BJ4HAAB9B3", "launch_daemon"},
    {"com.adobe.ARMDC.Communicator", "Adobe Inc.", "JQ525L2MZD", "launch_daemon"},
    {"com.adobe.ARMDCHelper", "Adobe Inc.", "JQ525L2MZD", "privileged_helper"},
    {"com.dropbox.DropboxMacUpdate.agent", "Dropbox, Inc.", "G7HH3F8CAK", "launch_agent"},
    {"com.spotify.webhelper", "Spotify", "2FNC3A47ZF", "launch_agent"},
    {"com.github.GitHubDesktop.ShipIt", "GitHub", "VEKTX9H2N7", "launch_agent"},
    {"org.mozilla.firefox.update", "Mozilla Corporation", "43AQ936H96", "launch_agent"},
    {"com.1password.1password-launcher", "AgileBits Inc.", "2BUA8C4S2C", "login_item"},
    {"com.raycast.macos", "Raycast Technologies", "SY64MV22J9", "login_item"},
    {"com.tailscale.ipn.macsys", "Tailscale Inc.", "W5364U7YZB", "login_item"},
    {"homebrew.mxcl.redis", "Homebrew", "", "launch_agent"},
    {"com.jetbrains.toolbox", "JetBrains s.r.o.", "2ZEFAR8TH3", "login_item"},
    {"com.logi.optionsplus.updater", "Logitech Inc.", "QED4VVPZWA", "launch_agent"},
};

// Each label yields a property list path under /System/Library/LaunchDaemons, and the key contains
// that path. The 41 labels count towards the start-up total checked by the tests, so adding one
// changes the expected size and the reference count.
const char* const kSystemDaemons[] = {
    "com.apple.airportd",
    "com.apple.bluetoothd",
    "com.apple.backupd",
    "com.apple.coreservices.launchservicesd",
    "com.apple.mDNSResponder",
    "com.apple.securityd",
    "com.apple.syspolicyd",
    "com.apple.trustd",
    "com.apple.powerd",
    "com.apple.logd",
    "com.apple.opendirectoryd",
    "com.apple.configd",
    "com.apple.diskarbitrationd",
    "com.apple.fseventsd",
    "com.apple.kextd",
    "com.apple.locationd",
    "com.apple.mds",
    "com.apple.notifyd",
    "com.apple.coreduetd",
    "com.apple.distnoted.xpc.daemon",
    "com.apple.timed",
    "com.apple.usbd",
    "com.apple.audio.coreaudiod",
    "com.apple.WindowServer",
    "com.apple.softwareupdated",
    "com.apple.xprotect.daemon",
    "com.apple.apsd",
    "com.apple.cfprefsd.xpc.daemon",
    "com.apple.thermalmonitord",
    "com.apple.symptomsd",
    "com.apple.wifianalyticsd",
    "com.apple.nehelper",
    "com.apple.nsurlsessiond",
    "com.apple.sandboxd",
    "com.apple.taskgated",
    "com.apple.endpointsecurityd",
    "com.apple.amfid",
    "com.apple.mobileassetd",
    "com.apple.remoted",
    "com.apple.runningboardd",
    "com.apple.loginwindow",
};

// Each name becomes a root_process entry in the reference state. With the two programs written out
// in inventory(), these 36 give 38.
const char* const kSystemProcesses[] = {
    "launchd",
    "kernel_task",
    "WindowServer",
    "configd",
    "powerd",
    "logd",
    "opendirectoryd",
    "securityd",
    "syspolicyd",
    "trustd",
    "mDNSResponder",
    "airportd",
    "bluetoothd",
    "coreaudiod",
    "diskarbitrationd",
    "fseventsd",
    "mds",
    "mds_stores",
    "notifyd",
    "locationd",
    "timed",
    "usbd",
    "softwareupdated",
    "XProtect",
    "sandboxd",
    "amfid",
    "endpointsecurityd",
    "runningboardd",
    "thermalmonitord",
    "symptomsd",
    "nsurlsessiond",
    "apsd",
    "remoted",
    "loginwindow",
    "backupd",
    "kextd",
};

// Each name ends up in the key "package:brew:<name>", so a duplicate would give two entries with
// one key. There are 81, which is the whole software category.
const char* const kPackages[] = {
    "git",       "wget",
    "curl",      "jq",
    "ripgrep",   "fd",
    "fzf",       "bat",
    "eza",       "htop",
    "tmux",      "neovim",
    "node",      "python@3.12",
    "go",        "rust",
    "deno",      "pnpm",
    "yarn",      "gh",
    "awscli",    "terraform",
    "kubectl",   "helm",
    "k9s",       "docker-compose",
    "colima",    "postgresql@16",
    "redis",     "sqlite",
    "openssl@3", "libyaml",
    "readline",  "xz",
    "zstd",      "pcre2",
    "gettext",   "libffi",
    "icu4c",     "ca-certificates",
    "pkgconf",   "cmake",
    "ninja",     "autoconf",
    "automake",  "libtool",
    "gnupg",     "pinentry-mac",
    "openssh",   "rsync",
    "ffmpeg",    "imagemagick",
    "pandoc",    "tree",
    "watch",     "coreutils",
    "gnu-sed",   "grep",
    "findutils", "gawk",
    "xcodegen",  "swiftlint",
    "cocoapods", "flutter",
    "ruby",      "openjdk",
    "rbenv",     "pyenv",
    "pipx",      "uv",
    "httpie",    "mkcert",
    "nmap",      "mtr",
    "iperf3",    "yt-dlp",
    "tldr",      "starship",
    "zoxide",    "direnv",
    "lazygit",
};

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid.
// Initialisation of a local static is thread-safe, and callers copy the value into their items.
const Signer& MockData::appleSigner() {
  static const Signer s = [] {
    Signer a;
    a.status = SignerStatus::signed_;
    a.name = "Apple";
    a.apple = true;
    return a;
  }();
  return s;
}

const Signer& MockData::unsignedSigner() {
  static const Signer s = [] {
    Signer a;
    a.status = SignerStatus::unsigned_;
    return a;
  }();
  return s;
}

// The baseline is 09:14 local time on the day of now, provided that is already past; otherwise one
// hour before now. At 10:00 this gives 09:14, at 08:00 it gives 07:00, and at 00:30 it gives 23:30
// the day before. The result therefore lies strictly before now, and less than a day before.
Date MockData::baselineDate() const {
  QDateTime local = now.toLocalTime();
  QDateTime at(local.date(), QTime(9, 14, 0), Qt::LocalTime);
  // A clock change can remove a local time from a given day; the first valid moment of the day
  // then takes its place.
  if (!at.isValid()) at = local.date().startOfDay();
  // Both sides are compared as instants, so the local and UTC forms mix correctly. At exactly
  // 09:14 the test fails and the result is 08:14.
  if (at < now) return at.toUTC();
  return now.addSecs(-3600);
}

// Used by the "v-fleet" alert and by inventory(), where it is quarantined to agree with the
// stopped status that alerts() gives. Its four days match the date of the handled alerts.
Item MockData::fleetAgentItem() const {
  Item it = item("launch_daemon", "launch_daemon:/Library/LaunchDaemons/com.osquery.osqueryd.plist",
                 "com.osquery.osqueryd");
  it.path = "/Library/LaunchDaemons/com.osquery.osqueryd.plist";
  it.target = "/opt/osquery/lib/osquery.app/Contents/MacOS/osqueryd";
  it.owner = "root";
  it.signer = signedBy("osquery", "3522FA9PXF");
  it.source = "io.osquery.agent";
  it.meta = note("root");
  it.firstSeen = now.addSecs(-4 * kDay);
  return it;
}

// The application itself, in the remote category. Its root service is a separate item with its own
// key, remoteServiceItem(), and the "v-remote" alert carries this one alone.
Item MockData::remoteToolItem() const {
  Item it = item("remote_tool", "remote_tool:RustDesk", "RustDesk");
  it.path = "/Applications/RustDesk.app";
  it.owner = "root";
  it.signer = signedBy("Purslane Ltd", "HZF9JMC8YN");
  it.meta = note("service root");
  it.firstSeen = now.addSecs(-30 * kDay);
  return it;
}

// Has neither path nor target. It is filed under network, as approved, in line with the status of
// "v-vpn" in alerts().
Item MockData::vpnProfileItem() const {
  Item it = item("vpn", "vpn:com.acme.vpn.profile", "Acme Corp VPN");
  it.owner = "système";
  it.signer = unknownSigner();
  it.meta = note("toujours actif");
  it.firstSeen = now.addSecs(-120 * kDay);
  return it;
}

// Two kinds, a system extension and a kext, that both belong to the drivers category. One alert
// carries the pair and its title says "2 pilotes orphelins", so the number of items and that text
// must change together.
std::vector<Item> MockData::orphanDriverItems() const {
  Item a = item("system_extension", "system_extension:com.oldvendor.audio.driver",
                "com.oldvendor.audio.driver");
  a.signer = signedBy("Old Vendor Inc", "Q1W2E3R4T5");
  a.meta = note("orphelin");
  a.firstSeen = now.addSecs(-400 * kDay);
  Item b = item("kext", "kext:com.oldvendor.usb.kext", "com.oldvendor.usb.kext");
  b.signer = signedBy("Old Vendor Inc", "Q1W2E3R4T5", false);
  b.meta = note("orphelin");
  b.firstSeen = now.addSecs(-400 * kDay);
  return {a, b};
}

// The name shows the prefix and bullets, "gh · gho_••••", and no character of a secret. The key
// uses the file name instead, so it stays the same if the displayed text changes.
Item MockData::tokenItem() const {
  Item it =
      item("secret", "secret:gh:hosts.yml", std::string("gh · ") + kGitHubOAuthPrefix + kBullets);
  it.path = "~/.config/gh/hosts.yml";
  it.owner = sampleUserName;
  it.signer = unknownSigner();
  // The age of 214 days is written three times: here, in firstSeen below and in the summary of the
  // "v-token" alert.
  it.meta = note("214 jours · droits d'écriture");
  it.firstSeen = now.addSecs(-214 * kDay);
  return it;
}

// Appears in the start-up list on watch, without an alert of its own. It shares its signer and its
// 30 days with remoteToolItem().
Item MockData::remoteServiceItem() const {
  Item it = item("launch_daemon",
                 "launch_daemon:/Library/LaunchDaemons/com.carriez.RustDesk_service.plist",
                 "com.rustdesk.RustDesk_service");
  it.path = "/Library/LaunchDaemons/com.carriez.RustDesk_service.plist";
  it.target = "/Applications/RustDesk.app/Contents/MacOS/service";
  it.owner = "root";
  it.signer = signedBy("Purslane Ltd", "HZF9JMC8YN");
  it.meta = note("prise de main");
  it.firstSeen = now.addSecs(-30 * kDay);
  return it;
}

// Not part of inventory(). The key holds protocol, address, port and program, so the same program
// on another port would be another item. The 900 s are also the date of portAlert().
Item MockData::portItem() const {
  Item it = item("listen_port", "listen_port:tcp:0.0.0.0:8000:python3", "python3 · 0.0.0.0:8000");
  it.path = "/opt/homebrew/bin/python3";
  it.owner = sampleUserName;
  it.signer = unsignedSigner();
  it.meta = note("toutes les interfaces");
  it.firstSeen = now.addSecs(-900);
  return it;
}

// The three changes that one installation made a minute ago. The order is daemon, helper, agent,
// and the "group" text of pendingAlert() counts on there being three.
std::vector<Item> MockData::pendingItems() const {
  const std::string sha = "3f9a0b5c1e2d47a8b6c09d1e2f3a4b5c6d7e8f90a1b2c3d4e5f6071871d4c21e";
  // Fills in what the three items share, applied last in the return. It takes and returns a copy,
  // so a, b and c themselves stay without signer, source or date.
  auto common = [&](Item it) {
    it.signer = signedBy("Example Ltd", "ABCD1234");
    it.source = "com.example.pkg";
    it.firstSeen = now.addSecs(-60);
    return it;
  };
  Item a = item("launch_daemon", "launch_daemon:/Library/LaunchDaemons/com.example.helper.plist",
                "com.example.helper");
  a.path = "/Library/LaunchDaemons/com.example.helper.plist";
  // This is the path of the helper b below, which is why both carry the same hash; the agent has
  // none.
  a.target = "/Library/PrivilegedHelperTools/com.example.helper";
  a.owner = "root";
  a.sha256 = sha;
  a.meta = TextMap{{"note", "root"}, {"run_at_load", "true"}, {"keep_alive", "true"}};
  Item b = item("privileged_helper",
                "privileged_helper:/Library/PrivilegedHelperTools/com.example.helper",
                "com.example.helper");
  b.path = "/Library/PrivilegedHelperTools/com.example.helper";
  b.owner = "root";
  b.sha256 = sha;
  b.meta = note("root");
  Item c = item("launch_agent", "launch_agent:/Library/LaunchAgents/com.example.agent.plist",
                "com.example.agent");
  c.path = "/Library/LaunchAgents/com.example.agent.plist";
  c.target = "/Applications/Example.app/Contents/MacOS/ExampleAgent";
  c.owner = "session";
  c.meta = note("session");
  return {common(a), common(b), common(c)};
}

// The five findings of a first inventory, dated now and with the default status: one alarm, two
// alerts and two summaries, carrying six items in all. alerts() assigns statuses by position, so
// changing the order or number here means changing its table too.
std::vector<Alert> MockData::baselineAlerts() const {
  return {
      alert(*this, "v-fleet", "ID6", Level::alarm, "Agent de gestion de parc inscrit",
            "osquery · tourne en root · peut exécuter des scripts", {fleetAgentItem()}, now),
      alert(*this, "v-remote", "ID7", Level::alert, "Outil de prise de main avec service root",
            "dernier usage inconnu", {remoteToolItem()}, now),
      alert(*this, "v-vpn", "ID10", Level::alert, "Profil VPN d'une organisation", "toujours actif",
            {vpnProfileItem()}, now),
      alert(*this, "v-driver", "ID5", Level::summary, "2 pilotes orphelins",
            "leur application a été désinstallée", orphanDriverItems(), now),
      alert(*this, "v-token", "ID21", Level::summary, "Jeton gh longue durée",
            std::string(kGitHubOAuthPrefix) + kBullets + " · 214 jours · droits d'écriture",
            {tokenItem()}, now),
  };
}

std::vector<Alert> MockData::alerts() const {
  // Matched by index with baselineAlerts(): fleet agent stopped, remote tool on watch, VPN
  // approved, drivers and token on watch. The table must have at least as many values as there are
  // alerts, as the loop indexes it without a check.
  const AlertStatus statuses[] = {AlertStatus::stopped, AlertStatus::watch, AlertStatus::approved,
                                  AlertStatus::watch, AlertStatus::watch};
  // The baseline is less than a day old, so the earlier value is four days ago.
  Date handled = std::min(baselineDate(), now.addSecs(-4 * kDay));
  std::vector<Alert> out = baselineAlerts();
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].status = statuses[i];
    out[i].at = handled;
  }
  // An alert without items, 28 h 48 min old. It is newer than the five above although it stands
  // last, so this list is not in date order.
  Alert docker = alert(*this, "h-docker", "ID2", Level::alert, "Nouvel agent de session",
                       "com.docker.helper · signé Docker Inc", {}, now.addSecs(-103680));
  docker.status = AlertStatus::approved;
  out.push_back(std::move(docker));
  return out;
}

// The status stays at its default. Port 8000 and the python3 path recur in the title, the summary,
// the detail and portItem(), and have to agree.
Alert MockData::portAlert() const {
  Alert a =
      alert(*this, "a-port-0002", "ID9", Level::alert, "Port 8000 ouvert à tous",
            "python3 écoute sur toutes les interfaces, port 8000", {portItem()}, now.addSecs(-900));
  a.nonce = "n-5e0a";
  a.detail = TextMap{
      {"headline", "Un programme accepte des connexions de tout le réseau"},
      {"explain",
       "python3 écoute sur le port 8000 de toutes les interfaces : n'importe quel appareil du "
       "même réseau peut s'y connecter. Si c'est un serveur de test que vous avez lancé, "
       "approuvez-le ; sinon arrêtez-le."},
      {"what", "port 8000 · TCP · 0.0.0.0"},
      {"runs", "/opt/homebrew/bin/python3"},
      {"runs_note", std::string("lancé par ") + sampleUserName + " · dans un terminal"},
  };
  return a;
}

Alert MockData::pendingAlert() const {
  // The same 60 s as the items' firstSeen, so alert and items share one moment.
  Date arrived = now.addSecs(-60);
  // Local time in the system's short format, used in both the summary and the explanation. With
  // now at 14:06, a 24-hour locale gives "14:05".
  std::string time =
      QLocale::system().toString(arrived.toLocalTime().time(), QLocale::ShortFormat).toStdString();
  Alert a = alert(*this, "a-helper-0001", "ID1", Level::alarm, "Nouveau service root",
                  "com.example.helper · signé Example Ltd · posé par com.example.pkg à " + time,
                  pendingItems(), arrived);
  a.nonce = "n-2b8d";
  a.detail = TextMap{
      {"headline", "Un nouveau service s'est installé avec les droits root"},
      {"explain",
       "Il démarre avec le Mac, tourne avec tous les droits et se relance s'il s'arrête. Si "
       "vous n'avez rien installé à " +
           time + ", ne l'approuvez pas."},
      {"runs_note", "root · au démarrage · relancé s'il s'arrête"},
      {"new_publisher", "true"},
      {"group",
       "Arrivé avec 2 autres changements dans la même minute : une aide privilégiée et un "
       "agent de session. Regroupés ici."},
  };
  return a;
}

// Rebuilds the full map on each call and returns it by value, so a caller may alter its copy.
// Entries keep the order in which they are added. The result has 210 entries: 120 baseline, 81
// reference, 6 on watch, 2 approved and 1 quarantined.
std::map<Category, std::vector<InventoryEntry>> MockData::inventory() const {
  const Date base = baselineDate();
  std::map<Category, std::vector<InventoryEntry>> inv;
  auto add = [&](Category c, Item it, ItemState s) {
    inv[c].push_back(InventoryEntry{std::move(it), s});
  };
  // For items dated to the baseline; without a text, meta stays empty. The system daemons and
  // processes use item() directly and so have no first-seen date.
  auto baseItem = [&](std::string kind, std::string key, std::string name, Signer signer,
                      std::optional<std::string> noteText) {
    Item it = item(std::move(kind), std::move(key), std::move(name));
    it.signer = std::move(signer);
    if (noteText) it.meta = note(*noteText);
    it.firstSeen = base;
    return it;
  };

  // Start-up items.
  add(Category::startup, fleetAgentItem(), ItemState::quarantined);
  {
    Item it = baseItem("privileged_helper",
                       "privileged_helper:/Library/PrivilegedHelperTools/com.docker.vmnetd",
                       "com.docker.vmnetd", signedBy("Docker Inc", "9BNSXJN65R"), "root");
    it.path = "/Library/PrivilegedHelperTools/com.docker.vmnetd";
    it.owner = "root";
    add(Category::startup, it, ItemState::baseline);
  }
  {
    Item it = baseItem("launch_agent",
                       "launch_agent:~/Library/LaunchAgents/homebrew.mxcl.postgresql@16.plist",
                       "homebrew.mxcl.postgresql@16", packageSigner(), "port 5432 local");
    it.path = "~/Library/LaunchAgents/homebrew.mxcl.postgresql@16.plist";
    it.owner = sampleUserName;
    add(Category::startup, it, ItemState::baseline);
  }
  {
    Item it = baseItem(
        "launch_agent", "launch_agent:/Library/LaunchAgents/com.google.keystone.agent.plist",
        "com.google.keystone.agent", signedBy("Google LLC", "EQHXZ8M8AV"), "session");
    it.path = "/Library/LaunchAgents/com.google.keystone.agent.plist";
    it.owner = "session";
    add(Category::startup, it, ItemState::baseline);
  }
  add(Category::startup, remoteServiceItem(), ItemState::watch);
  for (const auto& row : kThirdPartyStartup) {
    std::string kind = row.kind;
    // Daemons and privileged helpers run as root, while agents and login items belong to the
    // session. The same word also serves as the note.
    std::string owner = kind == "launch_daemon" || kind == "privileged_helper" ? "root" : "session";
    Signer signer = kind == "launch_agent" && std::string(row.signer) == "Homebrew"
                        ? packageSigner()
                        : signedBy(row.signer, row.team);
    // For example "login_item:com.raycast.macos". These keys contain the label and not a path, and
    // path stays unset.
    Item it = baseItem(kind, kind + ":" + row.label, row.label, signer, owner);
    it.owner = owner;
    add(Category::startup, it, ItemState::baseline);
  }
  for (const char* label : kSystemDaemons) {
    std::string path = std::string("/System/Library/LaunchDaemons/") + label + ".plist";
    Item it = item("launch_daemon", "launch_daemon:" + path, label);
    it.path = path;
    it.owner = "root";
    it.signer = appleSigner();
    add(Category::startup, it, ItemState::reference);
  }

  // Programs running as root.
  for (const char* name : kSystemProcesses) {
    Item it = item("root_process", std::string("root_process:") + name, name);
    it.owner = "root";
    it.signer = appleSigner();
    add(Category::rootProcesses, it, ItemState::reference);
  }
  {
    // The same helper is already in the start-up list under the kind privileged_helper. The
    // different prefix keeps the two keys apart, and each has its own state.
    Item it = baseItem("root_process", "root_process:com.docker.vmnetd", "com.docker.vmnetd",
                       signedBy("Docker Inc", "9BNSXJN65R"), std::nullopt);
    it.path = "/Library/PrivilegedHelperTools/com.docker.vmnetd";
    it.owner = "root";
    add(Category::rootProcesses, it, ItemState::baseline);
    Item rd = baseItem("root_process", "root_process:RustDesk service", "RustDesk service",
                       signedBy("Purslane Ltd", "HZF9JMC8YN"), std::nullopt);
    rd.path = "/Applications/RustDesk.app/Contents/MacOS/service";
    rd.owner = "root";
    add(Category::rootProcesses, rd, ItemState::watch);
  }

  // Drivers.
  for (const Item& it : orphanDriverItems()) add(Category::drivers, it, ItemState::watch);
  const StartupRow extensions[] = {
      {"org.pqrs.Karabiner-DriverKit-VirtualHIDDevice", "Jeanne Martin", "G43BCU2T37", ""},
      {"com.logi.cp-dev-mgr.hid", "Logitech Inc.", "QED4VVPZWA", ""},
      {"com.docker.vmnetd.networkextension", "Docker Inc", "9BNSXJN65R", ""},
      {"com.tailscale.ipn.macsys.network-extension", "Tailscale Inc.", "W5364U7YZB", ""},
      {"com.1password.safari.extension.helper", "AgileBits Inc.", "2BUA8C4S2C", ""},
  };
  // The kind is the same for all five rows, so it is written here and not read from the row.
  for (const auto& row : extensions) {
    add(Category::drivers,
        baseItem("system_extension", std::string("system_extension:") + row.label, row.label,
                 signedBy(row.signer, row.team), "extension système"),
        ItemState::baseline);
  }

  // Management has no entry; its list exists all the same.
  inv[Category::management];

  add(Category::remote, remoteToolItem(), ItemState::watch);

  // Network.
  struct NetRow {
    const char* key;
    const char* name;
    const char* owner;  // "" for none
    Signer signer;
    const char* note;
    // Empty for the reference rows, which have no first-seen date.
    std::optional<Date> firstSeen;
    ItemState state;
  };
  // A std::string, because joining a literal such as "account:" to a plain character pointer would
  // not compile.
  const std::string user = sampleUserName;
  const NetRow net[] = {
      {"listen_port:tcp:127.0.0.1:5432:postgres", "postgres · 127.0.0.1:5432", sampleUserName,
       packageSigner(), "local", base, ItemState::baseline},
      {"listen_port:tcp:127.0.0.1:3000:node", "node · 127.0.0.1:3000", sampleUserName,
       packageSigner(), "local", now.addSecs(-2 * kDay), ItemState::approved},
      {"listen_port:tcp:*:5000:ControlCenter", "ControlCenter · *:5000", sampleUserName,
       appleSigner(), "AirPlay", std::nullopt, ItemState::reference},
      {"listen_port:tcp:*:7000:ControlCenter", "ControlCenter · *:7000", sampleUserName,
       appleSigner(), "AirPlay", std::nullopt, ItemState::reference},
      {"listen_port:udp:*:5353:mDNSResponder", "mDNSResponder · *:5353", "_mdnsresponder",
       appleSigner(), "Bonjour", std::nullopt, ItemState::reference},
      {"listen_port:tcp:*:49152:rapportd", "rapportd · *:49152", sampleUserName, appleSigner(),
       "Continuité", std::nullopt, ItemState::reference},
      {"dns:1.1.1.1", "1.1.1.1", "", unknownSigner(), "Wi-Fi", base, ItemState::baseline},
      {"dns:9.9.9.9", "9.9.9.9", "", unknownSigner(), "Wi-Fi", base, ItemState::baseline},
      {"hosts:/etc/hosts", "/etc/hosts", "", unknownSigner(), "3 lignes", base,
       ItemState::baseline},
  };
  auto netItem = [&](const NetRow& r) {
    std::string key = r.key;
    Item it = item(key.substr(0, key.find(':')), key, r.name);
    // The hosts entry is itself a file, so its displayed name is also its path.
    if (key.rfind("hosts:", 0) == 0) it.path = r.name;
    if (*r.owner != '\0') it.owner = r.owner;
    it.signer = r.signer;
    it.meta = note(r.note);
    it.firstSeen = r.firstSeen;
    return it;
  };
  // netItem() ignores the row's state, so it is passed to add() separately. That is why the
  // certificate below states baseline twice, and the second one counts.
  for (const auto& r : net) add(Category::network, netItem(r), r.state);
  add(Category::network, vpnProfileItem(), ItemState::approved);
  add(Category::network,
      netItem({"root_cert:Acme Corp Root CA", "Acme Corp Root CA", "", unknownSigner(),
               "avec le profil VPN", base, ItemState::baseline}),
      ItemState::baseline);

  // Accounts.
  add(Category::accounts,
      baseItem("admin_member", "admin_member:" + user, user, unknownSigner(), "administrateur"),
      ItemState::baseline);
  add(Category::accounts,
      baseItem("account", "account:" + user, user, unknownSigner(), "compte local"),
      ItemState::baseline);
  {
    Item it = baseItem("ssh_key", "ssh_key:" + user + ":SHA256:Xq3", user + " · ed25519",
                       unknownSigner(), "clé autorisée");
    it.path = "~/.ssh/authorized_keys";
    add(Category::accounts, it, ItemState::baseline);
  }

  // Protections.
  for (const char* name :
       {"SIP", "Gatekeeper", "FileVault", "Pare-feu", "XProtect", "Mises à jour automatiques"}) {
    // The displayed name is part of the key, so rewording one of these names also changes its key.
    add(Category::protections,
        baseItem("protection", std::string("protection:") + name, name, appleSigner(), "activé"),
        ItemState::baseline);
  }

  // Secrets.
  add(Category::secrets, tokenItem(), ItemState::watch);
  {
    // Added after the token, which a test expects to find first in this list.
    Item it =
        baseItem("secret", "secret:aws:credentials",
                 std::string("aws · ") + kAWSKeyPrefix + kBullets, unknownSigner(), "clé d'accès");
    it.path = "~/.aws/credentials";
    it.owner = user;
    add(Category::secrets, it, ItemState::baseline);
  }

  // Software.
  for (const char* name : kPackages) {
    Item it =
        baseItem("package", std::string("package:brew:") + name, name, packageSigner(), "Homebrew");
    it.source = "homebrew";
    add(Category::software, it, ItemState::baseline);
  }
  return inv;
}

}  // namespace corvane::app
