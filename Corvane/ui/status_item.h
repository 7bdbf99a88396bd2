#pragma once

// The status item: the icon in the system tray (the "cor" wordmark and the state's dot, with
// the state's text for tooltips and screen readers) and, on a click, the frameless panel
// window attached below the icon (above it when the tray sits at the bottom of the screen)
// hosting RootMenu. Without a tray (a desktop with no status-notifier host), a small
// frameless chip showing the same icon stands in the screen's top-right corner, and a click
// on it opens the panel below it.
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QSystemTrayIcon>
#include <memory>

#include "Corvane/core/app_store.h"

namespace corvane::app {

// The stand-in for the tray: a window that paints the status icon and reports clicks.
class StatusChip : public QRasterWindow {
  Q_OBJECT

 public:
  StatusChip();
  void setState(IconState state);

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  IconState state_ = IconState::offline;
};

class StatusItem : public QObject {
  Q_OBJECT

 public:
  // withTray false, or no tray on this desktop: the chip stands in.
  StatusItem(AppStore& store, QQmlEngine& engine, bool withTray = true, QObject* parent = nullptr);
  ~StatusItem() override;

  // As a click on the icon does: shows the panel by it (or hides a shown one, for toggle).
  void openPanel();
  void togglePanel();

  QSystemTrayIcon* tray() const { return tray_.get(); }
  StatusChip* chip() const { return chip_.get(); }
  QQuickWindow* panel() const { return panel_.data(); }
  // Where the icon sits on the screen (the chip's frame without a tray).
  QRect iconGeometry() const;

  // The panel's top-left corner for an icon's frame: below the icon when the icon is in the
  // upper half of the screen's area, above it otherwise, centred on it, kept on the screen.
  static QPoint panelPosition(const QRect& icon, const QRect& area, const QSize& panel);

 private:
  void update();
  void place();

  AppStore& store_;
  QQmlEngine& engine_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<StatusChip> chip_;
  QPointer<QQuickWindow> panel_;
};

}  // namespace corvane::app
