// The owner's operations of the store: answering alerts, the journal, scanning, the export,
// retaking the reference, restoring, the inventory and the service.
#include <QPointer>
#include <algorithm>

#include "Corvane/core/app_store.h"
#include "Corvane/core/evidence_folder.h"
#include "Corvane/core/l10n.h"

namespace corvane::app {

void AppStore::act(const std::string& alertID, AlertAction action,
                   std::function<void(Result<Alert>)> done) {
  QPointer<AppStore> self(this);
  daemon_->request<Alert>(
      std::string(rawValue(action)), TextMap{{"alert_id", alertID}}, 20,
      [self, done](Result<Alert> r) {
        if (!self) return;
        if (!r) {
          done(std::move(r));
          return;
        }
        Alert a = *r;
        self->remember(a);
        std::vector<Alert> list = self->openAlerts_;
        if (a.status != AlertStatus::open) {
          std::erase_if(list, [&](const Alert& o) { return o.id == a.id; });
        } else if (auto it = std::find_if(list.begin(), list.end(),
                                          [&](const Alert& o) { return o.id == a.id; });
                   it != list.end()) {
          *it = a;
        }
        self->setOpenAlerts(std::move(list));
        self->refreshStatus([self, done, a] {
          if (!self) return;
          self->refreshCounts([done, a] { done(a); });
        });
      });
}

void AppStore::allAlerts(std::function<void(Result<std::vector<Alert>>)> done) {
  QPointer<AppStore> self(this);
  daemon_->request<std::vector<Alert>>("alerts", std::nullopt, 30,
                                       [self, done](Result<std::vector<Alert>> r) {
                                         if (!self) return;
                                         if (r) {
                                           for (const Alert& a : *r) self->known_[a.id] = a;
                                           emit self->knownChanged();
                                         }
                                         done(std::move(r));
                                       });
}

void AppStore::alert(const std::string& id, std::function<void(std::optional<Alert>)> done) {
  if (auto it = known_.find(id); it != known_.end()) {
    postToMain([done, a = it->second] { done(a); });
    return;
  }
  allAlerts([id, done](Result<std::vector<Alert>> r) {
    if (!r) {
      done(std::nullopt);
      return;
    }
    auto it = std::find_if(r->begin(), r->end(), [&](const Alert& a) { return a.id == id; });
    done(it == r->end() ? std::nullopt : std::optional<Alert>(*it));
  });
}

std::optional<Alert> AppStore::firstOpenAlert(const std::string& itemKey) const {
  for (const Alert& a : openAlerts_) {
    for (const Item& it : a.items) {
      if (it.key == itemKey) return a;
    }
  }
  return std::nullopt;
}

void AppStore::scanNow(std::function<void()> done) {
  if (!link_.isConnected() || scanning_) {
    if (done) done();
    return;
  }
  scanning_ = true;
  emit scanningChanged();
  QPointer<AppStore> self(this);
  daemon_->request<ScanResult>("scan", std::nullopt, 300, [self, done](Result<ScanResult> r) {
    if (!self) return;
    auto end = [self, done] {
      if (!self) return;
      self->scanning_ = false;
      emit self->scanningChanged();
      if (done) done();
    };
    if (!r) {
      self->setTransientError(r.error().text);
      end();
      return;
    }
    self->lastScanResult_ = *r;
    emit self->lastScanResultChanged();
    self->refresh(false, end);
  });
}

void AppStore::exportEvidence(std::function<void()> done) {
  if (!link_.isConnected() || exporting_) {
    if (done) done();
    return;
  }
  exporting_ = true;
  emit exportingChanged();
  QPointer<AppStore> self(this);
  daemon_->request<EvidenceBundle>(
      "export", std::nullopt, 300, [self, done](Result<EvidenceBundle> r) {
        if (!self) return;
        Result<std::string> written =
            r ? writeEvidenceFolder(r->files, QDateTime::currentDateTimeUtc(),
                                    self->deps_.evidenceBase)
              : Result<std::string>(std::unexpected(r.error()));
        if (!written) {
          self->setTransientError(L("Export impossible : ") + written.error().text);
        } else if (self->deps_.revealInFileViewer) {
          self->deps_.revealInFileViewer(*written);
        }
        self->exporting_ = false;
        emit self->exportingChanged();
        if (done) done();
      });
}

void AppStore::baseline(bool reset, std::function<void(Result<std::vector<Alert>>)> done) {
  QPointer<AppStore> self(this);
  DaemonTransport::Params params =
      reset ? DaemonTransport::Params(TextMap{{"reset", "true"}}) : std::nullopt;
  daemon_->request<std::vector<Alert>>("baseline", params, 900,
                                       [self, reset, done](Result<std::vector<Alert>> r) {
                                         if (!self) return;
                                         if (!r) {
                                           done(std::move(r));
                                           return;
                                         }
                                         // The daemon closed every open alert; they go without
                                         // being reported as closed.
                                         if (reset) self->setOpenAlerts({});
                                         for (const Alert& a : *r) self->known_[a.id] = a;
                                         emit self->knownChanged();
                                         self->refresh(false, [done, list = *r] { done(list); });
                                       });
}

void AppStore::restore(const std::string& key, std::function<void(corvane::Status)> done) {
  QPointer<AppStore> self(this);
  daemon_->send("restore", TextMap{{"key", key}}, 20, [self, done](corvane::Status s) {
    if (!self) return;
    if (!s) {
      done(s);
      return;
    }
    self->refreshStatus([self, done] {
      if (!self) return;
      self->refreshCounts([done] { done(Ok()); });
    });
  });
}

void AppStore::inventory(Category category,
                         std::function<void(Result<std::vector<InventoryEntry>>)> done) {
  daemon_->request<std::vector<InventoryEntry>>(
      "inventory", TextMap{{"category", std::string(rawValue(category))}}, 60, std::move(done));
}

void AppStore::runService(void (ServiceInstaller::*op)(std::function<void(corvane::Status)>),
                          bool rereadInstalled, std::function<void(corvane::Status)> done) {
  setServiceBusy(true);
  setServiceError(std::nullopt);
  QPointer<AppStore> self(this);
  auto after = [self, rereadInstalled, done](corvane::Status s) {
    if (!self) return;
    if (!s) self->setServiceError(s.error().text);
    // Renewed in every case, so a daemon the command restarted is reached again.
    self->reconnect(std::nullopt);
    self->setServiceBusy(false);
    if (rereadInstalled) {
      self->recheckServiceInstalled();
    }
    done(s);
  };
  if (deps_.installer == nullptr) {
    postToMain([after] { after(Fail(L("L'opération a échoué."))); });
    return;
  }
  (deps_.installer->*op)(after);
}

void AppStore::installService(std::function<void(corvane::Status)> done) {
  runService(&ServiceInstaller::install, true, std::move(done));
}

void AppStore::restartService(std::function<void(corvane::Status)> done) {
  runService(&ServiceInstaller::restart, false, std::move(done));
}

void AppStore::uninstallService(std::function<void(corvane::Status)> done) {
  runService(&ServiceInstaller::uninstall, true, std::move(done));
}

bool AppStore::serviceUpdateAvailable() const {
  if (isMock_) return false;
  if (deps_.installer == nullptr || !deps_.installer->inApplicationsFolder()) return false;
  if (!serviceInstalled_) return everConnected_;
  if (!status_ || status_->version.empty()) return false;
  auto mine = deps_.appVersion ? deps_.appVersion() : std::nullopt;
  if (!mine || mine->empty()) return false;
  return compareVersions(*mine, status_->version) == 1;
}

}  // namespace corvane::app
