#pragma once

// The parts of the shared view kit that are plain functions: the two vector shapes on their
// 24-unit grid; and the QML singleton Labels over the statuses' and states' French labels.
#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include "Corvane/core/models.h"
#include "Corvane/core/typography.h"

namespace corvane::app {

// The palette names of an alert status's pill and of a level's mark (soft: its text and
// glyph colour).
const char* statusColor(AlertStatus s);
const char* levelColor(Level l, bool soft);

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
