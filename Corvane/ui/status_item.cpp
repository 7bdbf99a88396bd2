/*
 * Shows an application state as an icon and opens a QML panel beside it. A StatusItem holds either
 * a tray icon or a StatusChip, chosen once in its constructor, and a click on either one leads to
 * togglePanel. State flows from the store's iconStateChanged signal through update into whichever
 * icon exists. The panel is created on first opening, then hidden and shown again, and it is
 * positioned from the icon's current geometry.
 */
#include "Corvane/ui/status_item.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QQmlComponent>
#include <QScreen>

#include "Corvane/ui/look.h"

namespace corvane::app {

namespace {
constexpr int kChipPadding = 6;
constexpr int kChipMargin = 8;
}  // namespace

StatusChip::StatusChip() {
  setFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
  const QImage icon = statusIconImage(IconState::offline, 1);
  // Dividing by the image's pixel ratio turns its pixel width into the logical units that resize
  // expects.
  resize(int(icon.width() / icon.devicePixelRatio()) + 2 * kChipPadding, 18 + 2 * kChipPadding);
}

void StatusChip::setState(IconState state) {
  state_ = state;
  setTitle(statusIconLabel(state));
  update();
}

void StatusChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(QRect(QPoint(0, 0), size()), paletteColor("bgDeepest"));
  p.setPen(QPen(paletteColor("stroke"), 1));
  p.setBrush(paletteColor("bgRaised"));
  // A 1-wide pen straddles its path, so the half-unit inset keeps the whole stroke inside the
  // window: at width 40 the path runs from 0.5 to 39.5 and the stroke covers 0 to 40.
  p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 6, 6);
  p.drawImage(QPointF(kChipPadding, kChipPadding), statusIconImage(state_, devicePixelRatio()));
}

void StatusChip::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit clicked();
}

StatusItem::StatusItem(AppStore& store, QQmlEngine& engine, bool withTray, QObject* parent)
    : QObject(parent), store_(store), engine_(engine) {
  if (withTray && QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = std::make_unique<QSystemTrayIcon>();
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
              if (r == QSystemTrayIcon::Trigger) togglePanel();
            });
  } else {
    chip_ = std::make_unique<StatusChip>();
    connect(chip_.get(), &StatusChip::clicked, this, &StatusItem::togglePanel);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      // QRect::right() is left + width - 1, hence the + 1 to reach the true edge.
      chip_->setPosition(area.right() + 1 - kChipMargin - chip_->width(), area.top() + kChipMargin);
    }
  }
  // The icon follows the state: every change of the store that can move it.
  connect(&store_, &AppStore::iconStateChanged, this, &StatusItem::update);
  // Runs before show() so that the icon already has its image and text when it appears.
  update();
  if (tray_) tray_->show();
  if (chip_) chip_->show();
}

StatusItem::~StatusItem() {
  if (panel_) delete panel_.data();
}

void StatusItem::update() {
  const IconState s = store_.iconState();
  if (tray_) {
    tray_->setIcon(statusIcon(s));
    // The tray's only text, which the status-notifier hosts also hand to screen readers.
    tray_->setToolTip(statusIconLabel(s));
  }
  if (chip_) chip_->setState(s);
}

QRect StatusItem::iconGeometry() const {
  if (tray_) {
    const QRect g = tray_->geometry();
    // Some tray hosts do not say where the icon is: the pointer, which just clicked it, is.
    return g.isValid() && !g.isEmpty() ? g : QRect(QCursor::pos(), QSize(1, 1));
  }
  if (chip_) return chip_->frameGeometry();
  return {};
}

QPoint StatusItem::panelPosition(const QRect& icon, const QRect& area, const QSize& panel) {
  const bool below = icon.center().y() < area.center().y();
  int x = icon.center().x() - panel.width() / 2;
  // The outer max lets the left edge win when the panel is wider than the area. With a 1920x1080
  // area at the origin, a 20x20 icon at (1880, 1050) and a 300x400 panel, x is 1739, clamped to
  // 1620, and y is 1050 - 400 = 650.
  x = std::max(area.left(), std::min(x, area.right() + 1 - panel.width()));
  int y = below ? icon.bottom() + 1 : icon.top() - panel.height();
  y = std::max(area.top(), std::min(y, area.bottom() + 1 - panel.height()));
  return {x, y};
}

void StatusItem::openPanel() {
  // A failed creation leaves panel_ null, so the next click tries again.
  if (!panel_) {
    QQmlComponent c(&engine_, QUrl("qrc:/Corvane/UI/PanelWindow.qml"));
    auto* w = qobject_cast<QQuickWindow*>(c.create());
    if (!w) {
      qWarning("panel: %s", qPrintable(c.errorString()));
      return;
    }
    panel_ = w;
    // A menu-bar panel goes away when the owner clicks elsewhere.
    connect(w, &QWindow::activeChanged, w, [w] {
      if (!w->isActive() && w->isVisible()) w->hide();
    });
    // Its height follows the panel's content; above the icon, its bottom edge stays put.
    connect(w, &QWindow::heightChanged, this, [this] {
      if (panel_ && panel_->isVisible()) place();
    });
  }
  // Height changes are ignored while the panel is hidden, so the position must be worked out
  // afresh on each opening.
  place();
  panel_->show();
  panel_->raise();
  panel_->requestActivate();
}

void StatusItem::place() {
  const QRect icon = iconGeometry();
  QScreen* screen = QGuiApplication::screenAt(icon.center());
  // screenAt returns null when the point lies on no screen.
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    panel_->setScreen(screen);
    panel_->setPosition(panelPosition(icon, screen->availableGeometry(), panel_->size()));
  }
}

void StatusItem::togglePanel() {
  if (panel_ && panel_->isVisible()) {
    panel_->hide();
    return;
  }
  openPanel();
}

}  // namespace corvane::app
