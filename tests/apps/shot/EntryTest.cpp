#include "apps/shot/Entry.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <string>
#include <variant>
#include <vector>

namespace {

class EntryLoadShotsTest : public testing::Test {
protected:
    std::string png(const QString& name, int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "png"));
        return QFile::encodeName(path).toStdString();
    }
    std::string missing() const { return QFile::encodeName(dir.filePath("missing.png")).toStdString(); }

    QTemporaryDir dir;
};

TEST_F(EntryLoadShotsTest, ReportsTheFirstFailingShotInCommandLineOrder)
{
    const std::string a = png("a.png", 40, 20), b = png("b.png", 80, 40);
    const Rect good{0, 0, 40, 20}, flat{0, 0, 40, 0};
    const struct {
        std::string name;
        std::vector<ShotArg> shots;
        std::string message; // empty: loads
    } cases[] = {
        {"two good shots", {{good, a}, {{40, 0, 40, 20}, b}}, ""},
        {"a bad rectangle before a missing file",
         {{flat, a}, {good, missing()}},
         "冻结图矩形非法：(0.0, 0.0, 40.0, 0.0)"},
        {"a missing file before a bad rectangle",
         {{good, missing()}, {flat, a}},
         "读不到冻结图：" + missing()},
        {"one shot's image before its own rectangle", {{flat, missing()}}, "读不到冻结图：" + missing()},
        {"the first of two missing files",
         {{good, a}, {good, missing()}, {good, "/nonexistent/second.png"}},
         "读不到冻结图：" + missing()},
    };
    for (const auto& c : cases) {
        const auto loaded = Entry::loadShots(c.shots);
        if (c.message.empty()) {
            ASSERT_TRUE(std::holds_alternative<std::vector<Shot>>(loaded)) << c.name;
            const auto& shots = std::get<std::vector<Shot>>(loaded);
            ASSERT_EQ(shots.size(), 2u);
            EXPECT_EQ(shots[0].image.size(), QSize(40, 20));
            EXPECT_EQ(shots[1].image.size(), QSize(80, 40));
            EXPECT_EQ(shots[1].scale, 2);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(loaded)) << c.name;
            EXPECT_EQ(std::get<std::string>(loaded), c.message) << c.name;
        }
    }
}

} // namespace
