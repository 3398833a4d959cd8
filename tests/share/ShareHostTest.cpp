// The extension's settings file and the UUIDs of staged names.
#include "share/ShareHost.h"

#include <QTemporaryDir>

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>

TEST(ShareHostTest, InfoLinesAreKeyEqualsValue)
{
    using Values = std::map<std::string, std::string>;
    const std::pair<const char*, Values> cases[] = {
        {"MWShareGroup=group.a\n", {{"MWShareGroup", "group.a"}}},
        {"  MWShareGroup =  group.a  \r\n", {{"MWShareGroup", "group.a"}}},
        {"# comment\n\nMWShareGroup=group.a", {{"MWShareGroup", "group.a"}}},
        {"MWShareGroup=a=b\n", {{"MWShareGroup", "a=b"}}},
        {"MWShareGroup=\n", {{"MWShareGroup", ""}}},
        {"MWShareGroup=first\nMWShareGroup=second\n", {{"MWShareGroup", "first"}}},
        {"MWShareGroup\n=value\n#MWShareGroup=x\n", {}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ShareHost::parseInfo(text), expected) << text;
}

TEST(ShareHostTest, TheBundleReadsInfoConfBesideItself)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path root = dir.path().toStdString();
    std::ofstream(root / "Info.conf") << "MWShareGroup=group.test\n";
    const InfoConfBundle bundle(root);
    EXPECT_EQ(bundle.bundleURL(), root);
    EXPECT_EQ(bundle.infoValue("MWShareGroup"), "group.test");
    EXPECT_EQ(bundle.infoValue("Other"), std::nullopt);
    EXPECT_EQ(InfoConfBundle(root / "nowhere").infoValue("MWShareGroup"), std::nullopt);
}

TEST(ShareHostTest, UUIDsAreFreshUpperCaseVersion4)
{
    const std::regex canonical("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = ShareHost::newUUID();
        EXPECT_TRUE(std::regex_match(id, canonical)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}
