#include "desktop/ClipboardImages.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(ClipboardImagesTest, PngWinsThenTheFirstImageTypeAndNothingElseIsAnImage)
{
    struct Case {
        std::vector<std::string> offered;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {{"image/png"}, "image/png"},
        // A browser's copied picture: its PNG, whatever comes first.
        {{"text/html", "image/jpeg", "image/png", "image/bmp"}, "image/png"},
        {{"TARGETS", "image/jpeg", "image/bmp"}, "image/jpeg"},
        {{"text/plain", "UTF8_STRING", "text/plain;charset=utf-8"}, std::nullopt},
        {{"text/uri-list"}, std::nullopt}, // a copied file is no picture
        {{"image/"}, std::nullopt},
        {{"application/x-qt-image", "imagex/png"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClipboardImages::chosenType(c.offered), c.chosen) << testing::PrintToString(c.offered);
}

} // namespace
