#include "Corvane/ui/plain.h"

#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <map>
#include <mutex>

#include "Corvane/core/labels.h"
#include "Corvane/core/plainnames.h"
#include "Corvane/ui/bridge.h"

namespace corvane::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::optional<Verdict> verdictFrom(const QString& word) {
  if (word == "normal") return Verdict::normal;
  if (word == "check") return Verdict::check;
  if (word == "danger") return Verdict::danger;
  return std::nullopt;
}

// The icons the platform gave, by application path; read by the image provider.
struct IconStore {
  std::mutex mu;
  AppIconLookup lookup;             // Guarded by mu.
  std::map<QString, QImage> icons;  // Guarded by mu.
};
IconStore& iconStore() {
  static IconStore s;
  return s;
}

class AppIconProvider : public QQuickImageProvider {
 public:
  AppIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
    const QString path = QUrl::fromPercentEncoding(id.toUtf8());
    QImage image;
    {
      std::lock_guard lock(iconStore().mu);
      if (auto it = iconStore().icons.find(path); it != iconStore().icons.end()) image = it->second;
    }
    if (size) *size = image.size();
    if (!image.isNull() && requested.isValid() && requested.width() > 0 && requested.height() > 0)
      return image.scaled(requested, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
  }
};

}  // namespace

QString tileLetter(const Item* item, const std::optional<QString>& fallback) {
  QString source = fallback ? *fallback : item ? q(displayName(*item)) : QStringLiteral("?");
  source.remove(QStringLiteral("Compte « "));
  source.remove(QStringLiteral("Accès à "));
  if (source.isEmpty()) return QStringLiteral("?");
  // The first character as a reader sees it: a letter with its combining accent, or a pair.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, source);
  const qsizetype end = graphemes.toNextBoundary();
  return source.left(end > 0 ? end : 1).toUpper();
}

QString verdictWord(Verdict v) {
  switch (v) {
    case Verdict::normal:
      return "normal";
    case Verdict::check:
      return "check";
    case Verdict::danger:
      break;
  }
  return "danger";
}

void setAppIconLookup(AppIconLookup lookup) {
  std::lock_guard lock(iconStore().mu);
  iconStore().lookup = std::move(lookup);
}

Plain* Plain::create(QQmlEngine* qml, QJSEngine*) {
  if (qml && !qml->imageProvider("appicon")) qml->addImageProvider("appicon", new AppIconProvider);
  return new Plain;
}

QVariant Plain::fix(const QVariant& alert) const {
  auto a = recordFromQml<Alert>(alert);
  if (!a) return {};
  auto f = Fix::forAlert(*a);
  if (!f) return {};
  if (const auto* s = std::get_if<Fix::Settings>(&f->action))
    return QVariantMap{{"kind", "settings"}, {"url", q(s->url)}, {"label", q(s->label)}};
  if (const auto* r = std::get_if<Fix::Reveal>(&f->action))
    return QVariantMap{{"kind", "reveal"}, {"path", q(r->path)}};
  return QVariantMap{{"kind", "stop"}};
}

QString Plain::verdictLabel(const QString& verdict) const {
  auto v = verdictFrom(verdict);
  return v ? q(label(*v)) : QString();
}

QString Plain::tileLetter(const QVariant& item, const QVariant& fallback) const {
  const auto i = recordFromQml<Item>(item);
  const QVariant f = plainVariant(fallback);
  const std::optional<QString> fb =
      f.isValid() && !f.isNull() ? std::optional(f.toString()) : std::nullopt;
  return app::tileLetter(i ? &*i : nullptr, fb);
}

QString Plain::appIconSource(const QVariant& item) const {
  const auto i = recordFromQml<Item>(item);
  if (!i) return {};
  AppIconLookup lookup;
  {
    std::lock_guard lock(iconStore().mu);
    lookup = iconStore().lookup;
  }
  if (!lookup) return {};
  auto image = lookup(*i);
  if (!image || image->isNull()) return {};
  const QString key = q(programPath(*i).value_or(i->key));
  {
    std::lock_guard lock(iconStore().mu);
    iconStore().icons[key] = *image;
  }
  return "image://appicon/" + QString::fromUtf8(QUrl::toPercentEncoding(key));
}

}  // namespace corvane::app
