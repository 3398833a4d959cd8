#include "ocr/OcrLanguages.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

TEST(OcrLanguagesTest, NamesAreTakenOnlyWhenTheirModelsAreInstalled)
{
    QTemporaryDir folder;
    for (const char* model : {"HanS", "HanT", "eng"}) {
        QFile file(folder.filePath(QString::fromLatin1(model) + ".traineddata"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QTemporaryDir().isValid());
    QFile(folder.filePath("secret")).open(QIODevice::WriteOnly);
    struct Case {
        const char* setting;
        std::string languages;
        bool problem;
    };
    const Case cases[] = {
        {"", "HanS", false},
        {"  ", "HanS", false},
        {"HanT", "HanT", false},
        {"HanS+eng", "HanS+eng", false},
        {"HanS, eng", "HanS+eng", false},
        {"HanS eng", "HanS+eng", false},
        {"chi_sim", "HanS", true},      // not installed
        {"HanS+klingon", "HanS", true}, // one unknown name costs the whole setting
        {"../secret", "HanS", true},    // no way out of the folder
        {"Han/S", "HanS", true},
        {"HanS.traineddata", "HanS", true},
    };
    for (const Case& c : cases) {
        const Ocr::LanguageChoice choice = Ocr::chooseLanguages(c.setting, folder.path().toStdString());
        EXPECT_EQ(choice.languages, c.languages) << c.setting;
        EXPECT_EQ(choice.problem.has_value(), c.problem) << c.setting;
    }
    const std::optional<std::string> problem =
        Ocr::chooseLanguages("klingon", folder.path().toStdString()).problem;
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("klingon"), std::string::npos);
    EXPECT_NE(problem->find("HanS"), std::string::npos) << "the line says what is used instead";
}

TEST(OcrLanguagesTest, TheModelFolderFollowsTessdataPrefix)
{
    setenv("TESSDATA_PREFIX", "/opt/models", 1);
    EXPECT_EQ(Ocr::modelFolder(), "/opt/models");
    unsetenv("TESSDATA_PREFIX");
    EXPECT_EQ(Ocr::modelFolder(), "/usr/share/tesseract-ocr/5/tessdata");
}

} // namespace
