// The application icons of the tiles: asked of the platform once per path while the file
// exists, and served to the views by the plain layer.
#include "Corvane/ui/app_icons.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "Corvane/ui/plain.h"

namespace corvane::app {
namespace {

template <typename T>
QVariant record(const T& v) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(encodeRecord(v))).toVariant();
}

TEST(AppIcons, AskedOncePerPathAndOnlyWhileTheFileExists) {
  QTemporaryDir dir;
  const std::string app = dir.filePath("Example.app").toStdString();
  int asked = 0;
  AppIcons icons([&](const std::string&) {
    ++asked;
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::red);
    return std::optional<QImage>(img);
  });
  Item i;
  i.kind = Kind{"launch_agent"};
  i.key = "launch_agent:x";
  i.name = "x";
  i.target = app + "/Contents/MacOS/Example";
  EXPECT_FALSE(icons.icon(i));  // nothing there yet
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(app)));
  EXPECT_TRUE(icons.icon(i));
  EXPECT_TRUE(icons.icon(i));
  EXPECT_EQ(asked, 1);
  QDir(QString::fromStdString(app)).removeRecursively();
  EXPECT_FALSE(icons.icon(i));
  Item plain = i;
  plain.target.reset();
  EXPECT_FALSE(icons.icon(plain));  // no application path
}

// The tiles' lookup as the app installs it: the plain layer serves what AppIcons found.
TEST(AppIcons, ServedToTheViewsByPath) {
  QTemporaryDir dir;
  const std::string app = dir.filePath("Mon Appli é.app").toStdString();
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(app)));
  AppIcons icons([](const std::string&) {
    QImage img(64, 64, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    return std::optional<QImage>(img);
  });
  setAppIconLookup([&icons](const Item& i) { return icons.icon(i); });
  Item i;
  i.kind = Kind{"login_item"};
  i.key = i.name = "x";
  i.path = app;
  Plain plain;
  EXPECT_TRUE(plain.appIconSource(record(i)).startsWith("image://appicon/"));
  i.path = dir.filePath("Absent.app").toStdString();
  EXPECT_EQ(plain.appIconSource(record(i)), "");
  setAppIconLookup({});
}

}  // namespace
}  // namespace corvane::app
