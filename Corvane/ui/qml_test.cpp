// Every QML file of the UI module loads, with edge parameters, without one warning.
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <map>
#include <memory>
#include <mutex>

#include "Corvane/ui/app_context.h"
#include "Corvane/ui/look.h"

Q_IMPORT_QML_PLUGIN(Corvane_UIPlugin)

namespace corvane::app {
namespace {

std::mutex warningsLock;
QStringList warnings;
void collect(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::lock_guard lock(warningsLock);
  warnings << msg;
}

class QmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loadAppFonts();
    warnings.clear();
    previous_ = qInstallMessageHandler(collect);
    engine_ = std::make_unique<QQmlEngine>();
  }
  void TearDown() override {
    engine_.reset();
    qInstallMessageHandler(previous_);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
  }
  // One file of the module made with its parameters.
  std::unique_ptr<QObject> make(const QString& file, const QVariantMap& props = {}) {
    QQmlComponent c(engine_.get(), QUrl("qrc:/Corvane/UI/" + file));
    std::unique_ptr<QObject> o(c.createWithInitialProperties(props));
    EXPECT_TRUE(o) << file.toStdString() << ": " << c.errorString().toStdString();
    return o;
  }
  QtMessageHandler previous_ = nullptr;
  std::unique_ptr<QQmlEngine> engine_;
};

const char* kLong =
    "Un texte très long qui ne tient pas sur une ligne et qui continue encore et encore, "
    "avec des accents é à ç et des guillemets « » pour voir ce qui se passe au bord";
const char* kMarkup = "<img src=x onerror=1><b>gras</b>&amp;";

TEST_F(QmlTest, EveryComponentTakesEdgeParameters) {
  const QColor green(47, 191, 113), red(229, 72, 77);
  for (const QString t : {QString(), QString(kLong), QString(kMarkup)}) {
    SCOPED_TRACE(t.toStdString());
    const std::pair<const char*, QVariantMap> cases[] = {
        {"WindowTitle.qml", {{"text", t}, {"width", 380}}},
        {"LogoTile.qml", {{"size", 28}, {"radius", 7}}},
        {"LogoTile.qml", {{"size", 0}, {"radius", 0}}},
        {"Dot.qml", {{"color", green}, {"size", 8}}},
        {"Pill.qml", {{"text", t}, {"color", green}}},
        {"Pill.qml",
         {{"text", t}, {"color", green}, {"border", red}, {"mono", true}, {"size", 11}}},
        {"SectionLabel.qml", {{"text", t}}},
        {"ErrorLine.qml", {{"text", t}, {"width", 300}}},
        {"ErrorLine.qml", {}},
        {"FilledButton.qml", {{"text", t}, {"fill", green}, {"textColor", QColor(Qt::black)}}},
        {"FilledButton.qml", {{"text", t}, {"enabled", false}}},
        {"OutlineButton.qml", {{"text", t}, {"enabled", false}}},
        {"SmallButton.qml", {{"text", t}, {"color", green}}},
        {"LinkButton.qml", {{"text", t}, {"color", green}, {"size", 12}}},
        {"ShieldShape.qml",
         {{"width", 44}, {"height", 44}, {"fillColor", green}, {"lineWidth", 2}}},
        {"ShieldShape.qml", {}},
        {"CheckMark.qml", {{"width", 48}, {"height", 24}}},
        {"RootMenu.qml", {{"expert", false}}},
        {"RootMenu.qml", {{"expert", true}}},
        {"TitleOnlyView.qml", {{"title", t}}},
        {"AppIconTile.qml", {{"fallback", t}, {"size", 34}, {"tint", red}}},
        {"AppIconTile.qml",
         {{"item", QVariantMap{{"kind", "account"}, {"key", t}, {"name", t}}}, {"size", 60}}},
        {"AppIconTile.qml", {{"item", QVariantMap{{"junk", t}}}, {"size", 0}}},
        {"AppIconTile.qml", {}},
        {"VerdictChip.qml", {{"text", t}, {"color", green}}},
        {"VerdictGlyph.qml", {{"verdict", "normal"}, {"size", 16}}},
        {"VerdictGlyph.qml", {{"verdict", "check"}, {"size", 20}}},
        {"VerdictGlyph.qml", {{"verdict", "danger"}, {"size", 0}}},
        {"VerdictGlyph.qml", {{"verdict", t}}},
    };
    for (const auto& [file, props] : cases) EXPECT_TRUE(make(file, props)) << file;
  }
}

std::vector<QQuickItem*> texts(QObject* o) {
  std::vector<QQuickItem*> out;
  for (auto* i : o->findChildren<QQuickItem*>())
    if (i->inherits("QQuickText")) out.push_back(i);
  return out;
}

TEST_F(QmlTest, DaemonTextsShowAsTheirCharacters) {
  for (const char* file : {"Pill.qml", "ErrorLine.qml", "WindowTitle.qml", "SmallButton.qml",
                           "FilledButton.qml", "TitleOnlyView.qml", "VerdictChip.qml"}) {
    SCOPED_TRACE(file);
    const char* key = std::string_view(file) == "TitleOnlyView.qml" ? "title" : "text";
    auto o = make(file, {{key, kMarkup}});
    ASSERT_TRUE(o);
    const auto ts = texts(o.get());
    ASSERT_FALSE(ts.empty());
    for (QQuickItem* i : ts) {
      EXPECT_EQ(i->property("textFormat").toInt(), 0 /* Text.PlainText */);
      EXPECT_EQ(i->property("text").toString(), kMarkup);
    }
  }
}

TEST_F(QmlTest, AbsentErrorLineTakesNoRoomButAnEmptyOneIsPlaced) {
  auto absent = make("ErrorLine.qml");
  auto empty = make("ErrorLine.qml", {{"text", ""}});
  ASSERT_TRUE(absent && empty);
  EXPECT_FALSE(absent->property("visible").toBool());
  EXPECT_EQ(absent->property("implicitHeight").toDouble(), 0);
  EXPECT_TRUE(empty->property("present").toBool());
  EXPECT_TRUE(empty->property("visible").toBool());
}

TEST_F(QmlTest, SectionLabelIsUpperCaseWithAccents) {
  auto o = make("SectionLabel.qml", {{"text", "à traiter · 3 é"}});
  ASSERT_TRUE(o);
  ASSERT_EQ(texts(o.get()).size(), 1u);
  EXPECT_EQ(texts(o.get())[0]->property("text").toString(), "À TRAITER · 3 É");
}

TEST_F(QmlTest, PillSetsItsFaceAndPadding) {
  auto mono = make("Pill.qml", {{"text", "x"}, {"mono", true}, {"size", 11}});
  auto plain = make("Pill.qml", {{"text", "x"}, {"size", 11}});
  ASSERT_TRUE(mono && plain);
  EXPECT_EQ(mono->property("sidePadding").toDouble(), 8);
  EXPECT_EQ(plain->property("sidePadding").toDouble(), 10);
  EXPECT_EQ(texts(mono.get())[0]->property("font").value<QFont>(),
            appFont("JetBrains Mono", 10, 400));
  EXPECT_EQ(texts(plain.get())[0]->property("font").value<QFont>(),
            appFont("Inter Tight", 11, 400));
}

// Every button look, big or compact, shows a disabled button dimmed.
TEST_F(QmlTest, DisabledButtonsAreDimmed) {
  for (const char* file : {"FilledButton.qml", "OutlineButton.qml", "SmallButton.qml",
                           "BusySmallButton.qml", "OutlineSmall.qml", "SmallFilled.qml"}) {
    SCOPED_TRACE(file);
    auto on = make(file, {{"text", "Tester"}});
    auto off = make(file, {{"text", "Tester"}, {"enabled", false}});
    ASSERT_TRUE(on && off);
    EXPECT_DOUBLE_EQ(on->property("opacity").toDouble(), 1.0);
    EXPECT_NEAR(off->property("opacity").toDouble(), 0.45, 1e-6);
  }
}

TEST_F(QmlTest, ViewsReachTheServicesOfTheirEngine) {
  const char* probe =
      "import QtQuick\nimport Corvane.UI\nQtObject { property bool has: App.store !== null }";
  auto has = [&](QQmlEngine& e) {
    QQmlComponent c(&e);
    c.setData(probe, QUrl("qrc:/probe.qml"));
    std::unique_ptr<QObject> o(c.create());
    EXPECT_TRUE(o) << c.errorString().toStdString();
    return o && o->property("has").toBool();
  };
  EXPECT_FALSE(has(*engine_));
  FakeDefaults defaults;
  AppStoreDeps deps;
  deps.defaults = &defaults;
  deps.env.arguments = {"-mock"};
  deps.env.getenv = [](const char*) { return std::nullopt; };
  AppStore store(std::move(deps));
  ViewServices services;
  services.store = &store;
  QQmlEngine installed;
  installContext(installed, &services);
  EXPECT_TRUE(has(installed));
  EXPECT_EQ(viewServices(&installed), &services);
}

TEST_F(QmlTest, AppIconTileDrawsALetterAtItsSize) {
  // The letter of a markup name is its first character, shown as is.
  auto o =
      make("AppIconTile.qml",
           {{"item", QVariantMap{{"kind", "launch_agent"}, {"key", kMarkup}, {"name", kMarkup}}},
            {"size", 34}});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->property("width").toDouble(), 34);
  EXPECT_EQ(o->property("height").toDouble(), 34);
  auto* letter = o->findChild<QQuickItem*>("tileLetter");
  ASSERT_TRUE(letter);
  EXPECT_EQ(letter->property("text").toString(), "<");
  EXPECT_EQ(letter->property("textFormat").toInt(), 0 /* Text.PlainText */);
  EXPECT_EQ(letter->property("font").value<QFont>(), appFont("Inter Tight", 14.28, 700));
  EXPECT_DOUBLE_EQ(letter->parentItem()->property("radius").toDouble(), 8.5);
  auto fallback = make("AppIconTile.qml", {{"fallback", "ésope"}});
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->findChild<QQuickItem*>("tileLetter")->property("text").toString(), "É");
}

TEST_F(QmlTest, VerdictChipGrowsWithItsText) {
  auto shortChip = make("VerdictChip.qml", {{"text", "Urgent"}});
  auto longChip = make("VerdictChip.qml", {{"text", kLong}});
  ASSERT_TRUE(shortChip && longChip);
  const double label = texts(longChip.get())[0]->property("implicitWidth").toDouble();
  EXPECT_DOUBLE_EQ(longChip->property("width").toDouble(), label + 20);
  EXPECT_GT(longChip->property("width").toDouble(), 4 * shortChip->property("width").toDouble());
}

// The glyphs as drawn: the badge in the verdict colour, the mark in bgDeepest across it.
TEST_F(QmlTest, VerdictGlyphDrawsItsMark) {
  struct Case {
    const char* verdict;
    QColor fill;
    QPoint onMark;  // in a 32-point badge: 2 pixels per grid unit
  } cases[] = {
      {"normal", QColor(47, 191, 113), {14, 21}},  // the check's corner at (7, 10.6)
      {"check", QColor(251, 179, 21), {16, 12}},   // the exclamation's bar
      {"danger", QColor(220, 60, 61), {16, 16}},   // where the cross's strokes meet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verdict);
    QQmlComponent comp(engine_.get());
    comp.setData(QByteArray("import QtQuick\nimport QtQuick.Window\nimport Corvane.UI\n"
                            "Window { width: 32; height: 32; color: \"white\"\n"
                            "  VerdictGlyph { objectName: \"glyph\"; size: 32; verdict: \"") +
                     c.verdict + "\" } }",
                 QUrl("qrc:/Corvane/UI/GlyphTest.qml"));
    std::unique_ptr<QObject> o(comp.create());
    ASSERT_TRUE(o) << comp.errorString().toStdString();
    auto* w = qobject_cast<QQuickWindow*>(o.get());
    ASSERT_TRUE(w);
    w->show();
    QImage img;
    // The canvas paints on a later frame: wait for the mark to show.
    for (int i = 0; i < 100; ++i) {
      img = w->grabWindow();
      if (!img.isNull() && img.pixelColor(c.onMark).lightness() < 40) break;
      QTest::qWait(20);
    }
    auto near = [](QColor a, QColor b) {
      return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
             std::abs(a.blue() - b.blue()) < 24;
    };
    EXPECT_TRUE(near(img.pixelColor(c.onMark), QColor(11, 11, 11)))
        << img.pixelColor(c.onMark).name().toStdString();
    EXPECT_TRUE(near(img.pixelColor(6, 16), c.fill)) << img.pixelColor(6, 16).name().toStdString();
    EXPECT_TRUE(near(img.pixelColor(0, 0), Qt::white));  // a round badge: the corner is clear
  }
}

TEST(QmlPalette, SingletonMatchesTheTable) {
  QFile f(":/Corvane/UI/Colors.qml");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString qml = QString::fromUtf8(f.readAll());
  QRegularExpression line(R"re(readonly property color (\w+): "(#[0-9A-F]{6})")re");
  std::map<std::string, QColor> got;
  for (auto it = line.globalMatch(qml); it.hasNext();) {
    auto m = it.next();
    got[m.captured(1).toStdString()] = QColor(m.captured(2));
  }
  ASSERT_EQ(got.size(), kPalette.size());
  for (const auto& e : kPalette)
    EXPECT_EQ(got[std::string(e.name)], QColor(e.r, e.g, e.b)) << e.name;
}

TEST_F(QmlTest, EveryFileOfTheModuleLoads) {
  // Windows and panels are made and destroyed; the parts above cover the items.
  QDirIterator it(":/Corvane/UI", {"*.qml"}, QDir::Files, QDirIterator::Subdirectories);
  int n = 0;
  while (it.hasNext()) {
    const QString path = it.next();
    SCOPED_TRACE(path.toStdString());
    QQmlComponent c(engine_.get(), QUrl("qrc" + path));
    std::unique_ptr<QObject> o(c.create());
    EXPECT_TRUE(o) << c.errorString().toStdString();
    ++n;
  }
  EXPECT_GE(n, 20);
}

}  // namespace
}  // namespace corvane::app
