// OcrMode: one image file read and recognised on the calling thread.
#include "apps/shot/OcrMode.h"

#include "ocr/OcrLanguages.h"
#include "ocr/Recognition.h"
#include "ocr/TesseractReader.h"
#include "overlay/Outcome.h"
#include "png/FrozenImage.h"
#include "system/Files.h"

#include <unistd.h>

namespace Actions {

int runOcrMode(const OverlayArgs& args)
{
    std::optional<QImage> image;
    if (std::optional<QByteArray> bytes = FrozenImage::readImageFile(args.ocrFile))
        image = FrozenImage::decodeFrozenBytes(std::move(*bytes));
    if (!image) {
        shotStderr("读不到图片：" + args.ocrFile);
        return ExitCode::error;
    }
    const Ocr::LanguageChoice languages = Ocr::chooseLanguages(args.ocrLanguages, Ocr::modelFolder());
    if (languages.problem)
        shotStderr(*languages.problem);
    Ocr::TesseractReader reader(languages.languages);
    const std::atomic<bool> never{false};
    const Ocr::Outcome outcome = Ocr::recognize(reader, *image, args.ocrDensity, never);
    if (const auto* failed = std::get_if<Ocr::Failed>(&outcome)) {
        shotStderr(failed->message);
        return ExitCode::error;
    }
    const std::string& text = std::get<Ocr::Text>(outcome).text;
    if (!text.empty()) {
        const std::string line = text + "\n";
        Files::writeAll(STDOUT_FILENO, line.data(), line.size());
    }
    return ExitCode::done;
}

} // namespace Actions
