/*
 * Turns calls from QML into store operations, and the store's answers into calls of JavaScript
 * completions. Text arguments are parsed first, then the store gets a reply callback that ends in
 * finish, the one place where a completion is called. Guards on the bridge and the owner are taken
 * at the call and tested when the answer arrives, so a late answer finds out what is gone. Labels
 * and dates are answered directly, and text that cannot be parsed gives an empty or fallback
 * result.
 */
#include "Corvane/ui/bridge.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QLocale>
#include <QTimeZone>
#include <cmath>
#include <set>

#include "Corvane/core/labels.h"

namespace corvane::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Compares with the raw text of each action, case included; any other text gives none, which
// decide reports as an error.
std::optional<AlertAction> actionFrom(const QString& text) {
  for (AlertAction a : {AlertAction::approve, AlertAction::watch, AlertAction::stop})
    if (text.toStdString() == rawValue(a)) return a;
  return std::nullopt;
}

// A record that does not decode becomes a default Item, so the label methods still return a text.
Item itemOf(const QVariant& v) { return recordFromQml<Item>(v).value_or(Item{}); }

std::optional<Date> dateOf(const QString& text) { return parseDaemonDate(text.toStdString()); }

QLocale frenchLocale() { return QLocale(QLocale::French, QLocale::France); }

}  // namespace

// The QML engine calls this factory for the singleton and owns the object it returns, hence no
// parent.
AppBridge* AppBridge::create(QQmlEngine* engine, QJSEngine*) {
  return new AppBridge(viewServices(engine));
}

// A null owner has two meanings, which hasOwner separates: with false the caller named no owner
// and the completion runs; with true the owner has been destroyed and it is dropped. An omitted
// completion is not callable and is skipped. An error thrown by the script is only logged.
void AppBridge::finish(QObject* owner, bool hasOwner, QJSValue done, QJSValueList args) {
  if (hasOwner && !owner) return;
  if (!done.isCallable()) return;
  QJSValue r = done.call(args);
  if (r.isError()) qWarning("App: completion failed: %s", qPrintable(r.toString()));
}

template <typename T>
std::function<void(Result<T>)> AppBridge::valueReply(QObject* owner, const QJSValue& done) {
  // Whether an owner was given is recorded now, since a QPointer that is null later cannot tell.
  // The engine is looked up only when the answer arrives, because converting the record to a
  // script value needs it.
  return [self = QPointer<AppBridge>(this), o = QPointer<QObject>(owner), has = owner != nullptr,
          done](Result<T> r) {
    if (!self) return;
    QJSEngine* e = qjsEngine(self);
    if (!e) return;
    if (!r)
      self->finish(o, has, done, {QJSValue(q(r.error().text)), QJSValue()});
    else
      self->finish(o, has, done, {QJSValue(), e->toScriptValue(toVariant(*r))});
  };
}

std::function<void(corvane::Status)> AppBridge::statusReply(QObject* owner, const QJSValue& done) {
  return [self = QPointer<AppBridge>(this), o = QPointer<QObject>(owner), has = owner != nullptr,
          done](corvane::Status st) {
    if (!self) return;
    // There is no record to convert, so no engine is needed: the single argument is undefined on
    // success or the error text.
    self->finish(o, has, done, {st ? QJSValue() : QJSValue(q(st.error().text))});
  };
}

void AppBridge::decide(QObject* owner, const QString& alertID, const QString& action,
                       const QJSValue& done) {
  AppStore* s = store();
  auto a = actionFrom(action);
  // A missing store and an unknown action get the same error text, and done runs before decide
  // returns.
  if (!s || !a) {
    finish(owner, owner != nullptr, done, {QJSValue(QStringLiteral("action inconnue"))});
    return;
  }
  s->act(
      alertID.toStdString(), *a,
      [self = QPointer<AppBridge>(this), reply = valueReply<Alert>(owner, done)](Result<Alert> r) {
        // Depends on the bridge alone, not on the owner, so the notification goes even if the view
        // has closed. It must come before the reply, which moves r away.
        if (self && r) self->removeDeliveredNotification(QString::fromStdString(r->id));
        reply(std::move(r));
      });
}

void AppBridge::alert(QObject* owner, const QString& id, const QJSValue& done) {
  AppStore* s = store();
  if (!s) return;
  QPointer<QObject> o(owner);
  QPointer<AppBridge> self(this);
  s->alert(id.toStdString(), [self, o, has = owner != nullptr, done](std::optional<Alert> a) {
    if (!self) return;
    QJSEngine* e = qjsEngine(self);
    if (!e) return;
    // An alert that is not found is no error: done gets undefined and null, so a view can tell it
    // from a failure, where the first argument is a text.
    self->finish(o, has, done,
                 {QJSValue(), a ? e->toScriptValue(toVariant(*a)) : QJSValue(QJSValue::NullValue)});
  });
}

void AppBridge::allAlerts(QObject* owner, const QJSValue& done) {
  if (AppStore* s = store()) s->allAlerts(valueReply<std::vector<Alert>>(owner, done));
}

void AppBridge::inventory(QObject* owner, const QString& category, const QJSValue& done) {
  AppStore* s = store();
  auto c = categoryFrom(category.toStdString());
  // An unknown category is treated like a missing store: nothing is asked and done is not called.
  if (!s || !c) return;
  s->inventory(*c, valueReply<std::vector<InventoryEntry>>(owner, done));
}

void AppBridge::restore(QObject* owner, const QString& key, const QJSValue& done) {
  if (AppStore* s = store()) s->restore(key.toStdString(), statusReply(owner, done));
}

// Takes the store method as a pointer, so installing and restarting share one null check and one
// kind of reply.
void AppBridge::runService(void (AppStore::*op)(std::function<void(corvane::Status)>),
                           QObject* owner, const QJSValue& done) {
  if (AppStore* s = store()) (s->*op)(statusReply(owner, done));
}

void AppBridge::installService(QObject* owner, const QJSValue& done) {
  runService(&AppStore::installService, owner, done);
}
void AppBridge::restartService(QObject* owner, const QJSValue& done) {
  runService(&AppStore::restartService, owner, done);
}

void AppBridge::scanNow() {
  if (AppStore* s = store()) s->scanNow();
}
void AppBridge::exportEvidence() {
  if (AppStore* s = store()) s->exportEvidence();
}
void AppBridge::reconnect() {
  if (AppStore* s = store()) s->reconnect();
}

QVariant AppBridge::firstOpenAlert(const QString& itemKey) const {
  AppStore* s = store();
  if (!s) return {};
  auto a = s->firstOpenAlert(itemKey.toStdString());
  return a ? toVariant(*a) : QVariant();
}

bool AppBridge::serviceUpdateAvailable() const {
  AppStore* s = store();
  return s && s->serviceUpdateAvailable();
}

QString AppBridge::endpoint() const {
  AppStore* s = store();
  return s ? q(s->daemon().endpoint()) : QString();
}

QString AppBridge::appVersion() const {
  return services_ && services_->shortVersion ? *services_->shortVersion : QString();
}
bool AppBridge::isInApplicationsFolder() const {
  // The function itself may be unset, and calling an empty std::function throws; unset counts as
  // not being in the folder.
  return services_ && services_->inApplicationsFolder && services_->inApplicationsFolder();
}
void AppBridge::removeDeliveredNotification(const QString& alertID) const {
  if (services_ && services_->removeDeliveredNotification)
    services_->removeDeliveredNotification(alertID.toStdString());
}
void AppBridge::quit() const {
  if (services_ && services_->quit) services_->quit();
}

QString AppBridge::levelLabel(const QString& level) const {
  return q(label(levelFrom(level.toStdString())));
}
QString AppBridge::kindCategory(const QString& kind) const {
  return q(std::string(rawValue(Kind{kind.toStdString()}.category())));
}
QString AppBridge::categoryTitle(const QString& category) const {
  auto c = categoryFrom(category.toStdString());
  // An unknown category shows its own raw word as the title, while its subtitle is empty.
  return c ? q(title(*c)) : category;
}
QString AppBridge::categorySubtitle(const QString& category) const {
  auto c = categoryFrom(category.toStdString());
  return c ? q(subtitle(*c)) : QString();
}
QStringList AppBridge::categories() const {
  QStringList out;
  for (Category c : kAllCategories) out << q(std::string(rawValue(c)));
  return out;
}
QString AppBridge::itemSubtitle(const QVariant& item) const { return q(subtitle(itemOf(item))); }
QString AppBridge::signerLabel(const QVariant& item) const {
  // The qualified name is required: inside the class, the plain name finds this method and hides
  // the free function. The date labels below do the same.
  return q(corvane::app::signerLabel(itemOf(item)));
}

QString AppBridge::shortDate(const QString& date) const {
  auto d = dateOf(date);
  return d ? q(corvane::app::shortDate(*d)) : QString();
}
QString AppBridge::dayLabel(const QString& date) const {
  auto d = dateOf(date);
  return d ? q(corvane::app::dayLabel(*d, QDateTime::currentDateTimeUtc())) : QString();
}
QString AppBridge::timeLabel(const QString& date) const {
  auto d = dateOf(date);
  return d ? q(corvane::app::timeLabel(*d, QDateTime::currentDateTimeUtc())) : QString();
}
QString AppBridge::relativeAge(const QString& date, double nowMs) const {
  auto d = dateOf(date);
  if (!d) return {};
  // A negative value, such as the default -1, or NaN, which an undefined number from QML becomes,
  // means the current moment. NaN has to be caught before the cast to an integer, which is
  // undefined for it. Otherwise 60000 gives one minute past midnight UTC on 1 January 1970.
  Date now = nowMs < 0 || std::isnan(nowMs)
                 ? QDateTime::currentDateTimeUtc()
                 : QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(nowMs), QTimeZone::utc());
  return q(corvane::app::relativeAge(*d, now));
}
QString AppBridge::timeOfDay(const QString& date, bool withSeconds) const {
  auto d = dateOf(date);
  if (!d) return {};
  // The date is moved to the machine's time zone first; a local half past two in the afternoon
  // gives "14:30", or "14:30:07" with seconds.
  return frenchLocale().toString(d->toLocalTime(), withSeconds ? "HH:mm:ss" : "HH:mm");
}
QString AppBridge::tr(const QString& french) const {
  // Without a translation for the key in the "Corvane" context, translate returns the key, so the
  // French text itself is shown.
  return QCoreApplication::translate("Corvane", french.toUtf8().constData());
}

}  // namespace corvane::app
