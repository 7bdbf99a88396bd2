#pragma once

// The parts of the shared view kit that are plain functions: the French labels of the alert
// statuses and inventory states, and the two vector shapes on their 24-unit grid.
#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include "Corvane/core/models.h"
#include "Corvane/core/typography.h"

namespace corvane::app {

QString label(AlertStatus s);
QString label(ItemState s);

// The shield: a closed outline on a 24-unit square centred in the rectangle.
QPainterPath shieldPath(const QRectF& r);
// The check mark: an open stroke measured from the rectangle's top-left corner.
QPainterPath checkMarkPath(const QRectF& r);

// The labels for the views, by the daemon's words ("open", "baseline", …).
class Labels : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QString alertStatus(const QString& raw) const;
  Q_INVOKABLE QString itemState(const QString& raw) const;
};

// French line breaking for the texts the views show (frenchTypography).
class Typography : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QString french(const QString& text) const { return frenchTypography(text); }
};

}  // namespace corvane::app
