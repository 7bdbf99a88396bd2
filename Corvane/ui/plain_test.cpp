#include "Corvane/ui/plain.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace corvane::app {
namespace {

Item item(std::string kind, std::string name) {
  Item i;
  i.kind = Kind{std::move(kind)};
  i.key = name;
  i.name = std::move(name);
  return i;
}

TEST(PlainTest, TileLetter) {
  const Item account = item("account", "zoé");
  const Item secret = item("secret", "github_pat");  // "Accès à GitHub"
  const Item agent = item("launch_agent", "/Library/éditions/helper");
  struct Case {
    const char* name;
    const Item* item;
    std::optional<QString> fallback;
    QString letter;
  } cases[] = {
      {"nothing", nullptr, std::nullopt, "?"},
      {"fallback wins over the item", &agent, QString("backup"), "B"},
      {"account prefix dropped", &account, std::nullopt, "Z"},
      {"access prefix dropped", &secret, std::nullopt, "G"},
      {"nothing left after the prefixes", nullptr, QString("Compte « Accès à "), "?"},
      {"empty fallback", &agent, QString(""), "?"},
      {"accented lower case", nullptr, QString("éric"), "É"},
      {"combining accent stays with its letter", nullptr, QString("e\u0301cole"), "E\u0301"},
      {"plain name of a path", &agent, std::nullopt, "H"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tileLetter(c.item, c.fallback), c.letter);
  }
}

QVariant variantOf(const Item& i) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(encodeRecord(i))).toVariant();
}

TEST(PlainTest, IconSourceFollowsTheLookup) {
  Plain plain;
  Item app = item("launch_agent", "com.example.agent");
  app.path = "/Applications/Example.app/Contents/MacOS/agent";
  const QVariant v = variantOf(app);
  setAppIconLookup({});
  EXPECT_EQ(plain.appIconSource(v), "");
  bool exists = true;
  setAppIconLookup([&](const Item&) -> std::optional<QImage> {
    if (!exists) return std::nullopt;
    QImage img(8, 8, QImage::Format_ARGB32);
    img.fill(Qt::red);
    return img;
  });
  EXPECT_EQ(plain.appIconSource(v), "image://appicon/%2FApplications%2FExample.app");
  exists = false;  // the application was deleted: the letter again
  EXPECT_EQ(plain.appIconSource(v), "");
  EXPECT_EQ(plain.appIconSource(QVariant()), "");
  setAppIconLookup({});
}

TEST(PlainTest, RecordsThatDoNotDecodeGiveNothing) {
  Plain plain;
  const QVariant junk = QVariantMap{{"level", 3}, {"items", "x"}};
  EXPECT_FALSE(plain.fix(junk).isValid());
  EXPECT_EQ(plain.tileLetter(junk, QVariant()), "?");
}

}  // namespace
}  // namespace corvane::app
