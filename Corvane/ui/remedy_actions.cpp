#include "Corvane/ui/remedy_actions.h"

#include <QCoreApplication>
#include <QJSValue>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>

#include "Corvane/core/app_store.h"
#include "Corvane/core/plainnames.h"

namespace corvane::app {

namespace {

template <typename T>
std::optional<T> fromVariant(QVariant v) {
  if (v.canConvert<QJSValue>() && v.typeId() == qMetaTypeId<QJSValue>())
    v = v.value<QJSValue>().toVariant();
  if (v.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QByteArray json = QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact);
  auto r = decodeRecord<T>(std::string_view(json.constData(), size_t(json.size())));
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace

std::optional<Alert> alertFromVariant(const QVariant& v) { return fromVariant<Alert>(v); }
std::optional<Item> itemFromVariant(const QVariant& v) { return fromVariant<Item>(v); }

Remedies::Remedies(AppStore& store, Workspace workspace, AppIcons& icons, QObject* parent)
    : QObject(parent), store_(store), workspace_(std::move(workspace)), icons_(icons) {}

QVariantMap Remedies::fix(const QVariant& alert) const {
  const std::optional<Alert> a = alertFromVariant(alert);
  if (!a) return {};
  const std::optional<Fix> f = Fix::forAlert(*a);
  if (!f) return {};
  if (const auto* s = std::get_if<Fix::Settings>(&f->action))
    return {{"kind", "settings"},
            {"url", QString::fromStdString(s->url)},
            {"label", QString::fromStdString(s->label)}};
  if (const auto* r = std::get_if<Fix::Reveal>(&f->action))
    return {{"kind", "reveal"}, {"path", QString::fromStdString(r->path)}};
  return {{"kind", "stop"}};
}

void Remedies::perform(const QVariant& alert) {
  const std::optional<Alert> a = alertFromVariant(alert);
  const QString id = a ? QString::fromStdString(a->id) : QString();
  const std::optional<Fix> f = a ? Fix::forAlert(*a) : std::nullopt;
  if (!f) {
    emit performed(id,
                   QCoreApplication::translate("Corvane", "Aucune solution pour cette alerte."));
    return;
  }
  QPointer<Remedies> self(this);
  f->perform(*a, store_, workspace_, [self, id](corvane::Status st) {
    if (!self) return;
    emit self->performed(id,
                         st ? QVariant() : QVariant(QString::fromStdString(st.error().message())));
  });
}

QString Remedies::appIconSource(const QVariant& item) {
  const std::optional<Item> i = itemFromVariant(item);
  if (!i) return {};
  const std::optional<std::string> path = programPath(*i);
  if (!path || !icons_.iconAt(*path)) return {};
  return "image://appicon/" +
         QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(*path)));
}

QImage AppIconProvider::requestImage(const QString& id, QSize* size, const QSize& requested) {
  const QString path = QUrl::fromPercentEncoding(id.toUtf8());
  std::optional<QImage> img = icons_.iconAt(path.toStdString());
  QImage out = img ? *img : QImage();
  if (!out.isNull() && requested.isValid())
    out = out.scaled(requested, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  if (size) *size = out.size();
  return out;
}

}  // namespace corvane::app
