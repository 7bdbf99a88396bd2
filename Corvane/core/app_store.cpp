#include "Corvane/core/app_store.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <algorithm>
#include <cstdlib>

#include "Corvane/core/evidence_folder.h"
#include "Corvane/core/l10n.h"
#include "Corvane/core/mock_daemon.h"
#include "Corvane/core/socket_daemon.h"
#include "internal/base/strings.h"

namespace corvane::app {
namespace {

constexpr size_t kMaxNotified = 500;
constexpr const char* kNotifiedKey = "notifiedAlertIDs";
constexpr const char* kSocketPathKey = "socketPath";

bool hasArgument(const LaunchEnv& env, const char* arg) {
  return std::find(env.arguments.begin(), env.arguments.end(), arg) != env.arguments.end();
}

bool envIs(const LaunchEnv& env, const char* name, const char* value) {
  auto v = env.getenv(name);
  return v && *v == value;
}

// Runs done when it is set.
void finish(const std::function<void()>& done) {
  if (done) done();
}

}  // namespace

QVariant variantFromJSON(const std::string& json) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(json)).toVariant();
}

std::optional<std::string> jsonFromVariant(const QVariant& v) {
  const QJsonValue j = QJsonValue::fromVariant(v);
  if (j.isObject()) return QJsonDocument(j.toObject()).toJson(QJsonDocument::Compact).toStdString();
  if (j.isArray()) return QJsonDocument(j.toArray()).toJson(QJsonDocument::Compact).toStdString();
  return std::nullopt;
}

LaunchEnv LaunchEnv::process() {
  LaunchEnv e;
  if (auto* app = QCoreApplication::instance()) {
    for (const QString& a : app->arguments()) e.arguments.push_back(a.toStdString());
  }
  e.getenv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  return e;
}

bool severityPrecedes(const Alert& a, const Alert& b) {
  if (a.level != b.level) return static_cast<int>(a.level) < static_cast<int>(b.level);
  return a.at > b.at;
}

bool AppStore::isMockMode(const LaunchEnv& env) {
  return hasArgument(env, "-mock") || envIs(env, "CORVANE_MOCK", "1");
}

bool AppStore::mockStartsFresh(const LaunchEnv& env) {
  return hasArgument(env, "-fresh") || envIs(env, "CORVANE_MOCK_FRESH", "1");
}

bool AppStore::socketPathFromEnvironment(const LaunchEnv& env) {
  auto v = env.getenv("CORVANE_SOCKET");
  return v && !v->empty();
}

std::optional<std::string> AppStore::savedSocketPath() const {
  return deps_.defaults->string(kSocketPathKey);
}

std::string AppStore::resolvedSocketPath() const {
  if (auto v = deps_.env.getenv("CORVANE_SOCKET"); v && !v->empty()) return *v;
  if (auto saved = deps_.defaults->string(kSocketPathKey)) {
    // Spaces and tabs only: a line break stays part of the path.
    std::string t(Trim(*saved, " \t"));
    if (!t.empty()) return t;
  }
  return kDefaultSocketPath;
}

AppStore::AppStore(AppStoreDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), isMock_(isMockMode(deps_.env)) {
  if (!deps_.makeSocketLink) {
    deps_.makeSocketLink = [](const std::string& path) -> std::unique_ptr<DaemonTransport> {
      return std::make_unique<SocketDaemon>(path);
    };
  }
  serviceInstalled_ = deps_.serviceInstalled();
  if (isMock_) {
    daemon_ = std::make_unique<MockDaemon>(mockStartsFresh(deps_.env),
                                           QDateTime::currentDateTimeUtc(), deps_.mockLatency);
  } else {
    daemon_ = deps_.makeSocketLink(resolvedSocketPath());
    notifiedIDs_ = deps_.defaults->stringList(kNotifiedKey).value_or(std::vector<std::string>{});
  }
  refreshTimer_.setInterval(deps_.refreshIntervalMs);
  connect(&refreshTimer_, &QTimer::timeout, this, [this] { refresh(false); });
}

AppStore::~AppStore() {
  if (daemon_) {
    daemon_->onEvent = nullptr;
    daemon_->onLink = nullptr;
  }
}

void AppStore::attach(DaemonTransport& t) {
  QPointer<AppStore> self(this);
  // Each report is applied as a task of its own, in delivery order.
  t.onLink = [self](const LinkState& s) {
    postToMain(
        [self, s] {
          if (self) self->handleLink(s);
        },
        self.data());
  };
  t.onEvent = [self](const DaemonEvent& e) {
    postToMain(
        [self, e] {
          if (self) self->handleEvent(e);
        },
        self.data());
  };
}

void AppStore::start() {
  attach(*daemon_);
  daemon_->start();
  refreshTimer_.start();
}

void AppStore::reconnect(const std::optional<std::string>& socketPath) {
  if (socketPath) deps_.defaults->setString(kSocketPathKey, *socketPath);
  if (isMock_) return;
  daemon_->stop();
  daemon_->onEvent = nullptr;
  daemon_->onLink = nullptr;
  // The old link goes once its pending work has run; its deliveries find no callback.
  DaemonTransport* old = daemon_.release();
  old->deleteLater();
  daemon_ = deps_.makeSocketLink(resolvedSocketPath());
  setLink(LinkState::connecting());
  attach(*daemon_);
  daemon_->start();
}

// The icon's state follows the link, the status and the open alerts; its change is said only
// when it really moved, so the tray icon is not redrawn at every status event.
void AppStore::noteIconState() {
  const IconState s = iconState();
  if (shownIcon_ == s) return;
  shownIcon_ = s;
  emit iconStateChanged();
}

void AppStore::setLink(LinkState s) {
  link_ = std::move(s);
  emit linkChanged();
  noteIconState();
}

void AppStore::setStatus(DaemonStatus s) {
  status_ = std::move(s);
  emit statusChanged();
  noteIconState();
}

void AppStore::setOpenAlerts(std::vector<Alert> list) {
  openAlerts_ = std::move(list);
  emit openAlertsChanged();
  noteIconState();
}

void AppStore::setTransientError(std::string text) {
  transientError_ = std::move(text);
  emit transientErrorChanged();
}

void AppStore::setServiceBusy(bool b) {
  serviceBusy_ = b;
  emit serviceBusyChanged();
}

void AppStore::setServiceError(std::optional<std::string> e) {
  serviceError_ = std::move(e);
  emit serviceErrorChanged();
}

void AppStore::setServiceInstalled(bool b) {
  serviceInstalled_ = b;
  emit serviceInstalledChanged();
}

void AppStore::recheckServiceInstalled() {
  setServiceInstalled(isMock_ ? true : deps_.serviceInstalled());
}

void AppStore::remember(const Alert& a) {
  known_[a.id] = a;
  emit knownChanged();
}

void AppStore::handleLink(const LinkState& state) {
  switch (state.state) {
    case LinkState::Case::connected:
      setLink(state);
      if (!everConnected_) {
        everConnected_ = true;
        emit everConnectedChanged();
      }
      recheckServiceInstalled();
      refresh(true);
      break;
    case LinkState::Case::down:
      setLink(state);
      break;
    case LinkState::Case::connecting:
      // The last failure stays visible while the link retries.
      if (link_.state != LinkState::Case::down) setLink(state);
      break;
  }
}

void AppStore::handleEvent(const DaemonEvent& event) {
  if (const DaemonStatus* s = event.status()) {
    setStatus(*s);
    return;
  }
  const Alert& a = *event.alert();
  remember(a);
  if (a.status != AlertStatus::open) {
    std::vector<Alert> list = openAlerts_;
    std::erase_if(list, [&](const Alert& o) { return o.id == a.id; });
    setOpenAlerts(std::move(list));
    if (onAlertsClosed) onAlertsClosed({a.id});
  } else {
    std::vector<Alert> list = openAlerts_;
    auto it = std::find_if(list.begin(), list.end(), [&](const Alert& o) { return o.id == a.id; });
    if (it != list.end()) {
      *it = a;
    } else {
      list.push_back(a);
    }
    setOpenAlerts(std::move(list));
    notifyIfNew(a);
  }
  postToMain([self = QPointer<AppStore>(this)] {
    if (self) self->refreshCounts();
  });
}

void AppStore::notifyIfNew(const Alert& a) {
  if (a.status != AlertStatus::open || (a.level != Level::alarm && a.level != Level::alert)) {
    return;
  }
  if (std::find(notifiedIDs_.begin(), notifiedIDs_.end(), a.id) != notifiedIDs_.end()) return;
  notifiedIDs_.push_back(a.id);
  if (notifiedIDs_.size() > kMaxNotified) {
    notifiedIDs_.erase(
        notifiedIDs_.begin(),
        notifiedIDs_.begin() + static_cast<long>(notifiedIDs_.size() - kMaxNotified));
  }
  if (!isMock_) deps_.defaults->setStringList(kNotifiedKey, notifiedIDs_);
  if (onNewAlert) onNewAlert(a);
}

void AppStore::refresh(bool notify, std::function<void()> done) {
  if (!link_.isConnected()) {
    finish(done);
    return;
  }
  QPointer<AppStore> self(this);
  daemon_->request<DaemonStatus>(
      "status", std::nullopt, 20, [self, notify, done](Result<DaemonStatus> st) {
        if (!self) return;
        if (!st) {
          self->setTransientError(st.error().text);
          finish(done);
          return;
        }
        DaemonStatus fetched = *st;
        self->setStatus(std::move(*st));
        self->daemon_->request<std::vector<Alert>>(
            "alerts", TextMap{{"status", "open"}}, 20,
            [self, notify, done, fetched](Result<std::vector<Alert>> al) {
              if (!self) return;
              if (!al) {
                self->setTransientError(al.error().text);
                finish(done);
                return;
              }
              for (const Alert& a : *al) self->known_[a.id] = a;
              emit self->knownChanged();
              std::set<std::string> closed;
              for (const Alert& a : self->openAlerts_) closed.insert(a.id);
              for (const Alert& a : *al) closed.erase(a.id);
              self->setOpenAlerts(*al);
              if (!closed.empty() && self->onAlertsClosed) self->onAlertsClosed(closed);
              if (notify) {
                for (const Alert& a : *al) self->notifyIfNew(a);
              }
              self->refreshCounts([self, notify, done, fetched] {
                if (!self) return;
                auto onboarding = [self, done, fetched] {
                  if (!self) return;
                  if (!self->onboardingChecked_) {
                    self->onboardingChecked_ = true;
                    if ((!fetched.baselineAt || hasArgument(self->deps_.env, "-onboarding")) &&
                        self->onNeedsOnboarding) {
                      self->onNeedsOnboarding();
                    }
                  }
                  finish(done);
                };
                if (notify && !self->channels_) {
                  self->loadChannels(onboarding);
                } else {
                  onboarding();
                }
              });
            });
      });
}

namespace {

// Asks the daemon for one record while the link is up: keep(store, record) on an answer (a
// failed one changes nothing), then done, unless the store is gone by then.
template <typename T, typename Keep>
void fetchRecord(AppStore* store, const LinkState& link, DaemonTransport& daemon,
                 const std::string& method, std::function<void()> done, Keep keep) {
  if (!link.isConnected()) {
    finish(done);
    return;
  }
  QPointer<AppStore> self(store);
  daemon.request<T>(method, std::nullopt, 20, [self, done, keep](Result<T> r) {
    if (!self) return;
    if (r) keep(self.data(), std::move(*r));
    finish(done);
  });
}

}  // namespace

void AppStore::refreshStatus(std::function<void()> done) {
  fetchRecord<DaemonStatus>(this, link_, *daemon_, "status", std::move(done),
                            [](AppStore* s, DaemonStatus st) { s->setStatus(std::move(st)); });
}

void AppStore::refreshCounts(std::function<void()> done) {
  fetchRecord<Counts>(this, link_, *daemon_, "counts", std::move(done), [](AppStore* s, Counts c) {
    s->counts_ = std::move(c);
    emit s->countsChanged();
  });
}

void AppStore::loadChannels(std::function<void()> done) {
  fetchRecord<Channels>(this, link_, *daemon_, "channels", std::move(done),
                        [](AppStore* s, Channels c) {
                          s->channels_ = std::move(c);
                          emit s->channelsChanged();
                        });
}

IconState AppStore::iconState() const {
  if (!link_.isConnected()) return IconState::offline;
  auto any = [&](Level l) {
    return std::any_of(openAlerts_.begin(), openAlerts_.end(),
                       [&](const Alert& a) { return a.level == l; });
  };
  if (any(Level::alarm) || (status_ && status_->openAlarms > 0)) return IconState::alarm;
  if (any(Level::alert) || (status_ && status_->openAlerts > 0)) return IconState::alert;
  return IconState::calm;
}

QVariantMap AppStore::linkValue() const {
  static const char* names[] = {"down", "connecting", "connected"};
  return {{"state", names[static_cast<int>(link_.state)]},
          {"reason", QString::fromStdString(link_.reason)}};
}

QVariant AppStore::statusValue() const { return status_ ? toVariant(*status_) : QVariant(); }

QVariantList AppStore::openAlertsValue() const {
  QVariantList out;
  for (const Alert& a : openAlerts_) out.push_back(toVariant(a));
  return out;
}

QVariant AppStore::countsValue() const { return counts_ ? toVariant(*counts_) : QVariant(); }

QVariant AppStore::channelsValue() const { return channels_ ? toVariant(*channels_) : QVariant(); }

QVariantMap AppStore::knownValue() const {
  QVariantMap out;
  for (const auto& [id, a] : known_) out.insert(QString::fromStdString(id), toVariant(a));
  return out;
}

QVariant AppStore::serviceErrorValue() const {
  return serviceError_ ? QVariant(QString::fromStdString(*serviceError_)) : QVariant();
}

QVariant AppStore::transientErrorValue() const {
  return transientError_ ? QVariant(QString::fromStdString(*transientError_)) : QVariant();
}

}  // namespace corvane::app
