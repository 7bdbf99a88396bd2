#include "Corvane/ui/kit.h"

#include <QCoreApplication>
#include <algorithm>

#include "Corvane/core/l10n.h"
#include "Corvane/core/labels.h"

namespace corvane::app {

const char* statusColor(AlertStatus s) {
  switch (s) {
    case AlertStatus::approved:
      return "greenSoft";
    case AlertStatus::watch:
      return "orange";
    case AlertStatus::stopped:
      return "textSecondary";
    case AlertStatus::open:
      break;
  }
  return "redSoft";
}

const char* levelColor(Level l, bool soft) {
  switch (l) {
    case Level::alarm:
      return soft ? "redSoft" : "red";
    case Level::summary:
      return "textMuted";
    case Level::alert:
      break;
  }
  return "orange";
}

QPainterPath shieldPath(const QRectF& r) {
  const double s = std::min(r.width(), r.height()) / 24;
  const double x0 = r.center().x() - 12 * s, y0 = r.center().y() - 12 * s;
  auto pt = [&](double a, double b) { return QPointF(x0 + a * s, y0 + b * s); };
  QPainterPath p;
  p.moveTo(pt(12, 3));
  p.lineTo(pt(19, 6));
  p.lineTo(pt(19, 12));
  p.cubicTo(pt(19, 16.5), pt(16, 19.5), pt(12, 21));
  p.cubicTo(pt(8, 19.5), pt(5, 16.5), pt(5, 12));
  p.lineTo(pt(5, 6));
  p.closeSubpath();
  return p;
}

QPainterPath checkMarkPath(const QRectF& r) {
  const double s = std::min(r.width(), r.height()) / 24;
  auto pt = [&](double a, double b) { return QPointF(r.left() + a * s, r.top() + b * s); };
  QPainterPath p;
  p.moveTo(pt(5, 12));
  p.lineTo(pt(10, 17));
  p.lineTo(pt(19, 7));
  return p;
}

QString Labels::alertStatus(const QString& raw) const {
  return QString::fromStdString(label(alertStatusFrom(raw.toStdString())));
}
QString Labels::itemState(const QString& raw) const {
  return QString::fromStdString(label(itemStateFrom(raw.toStdString())));
}

}  // namespace corvane::app
