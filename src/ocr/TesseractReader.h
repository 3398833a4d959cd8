// TesseractReader: the TextReader over libtesseract's LSTM engine. The only code that talks to
// libtesseract; never prepares the image or lays the text out.
#pragma once

#include "ocr/TextReader.h"

#include <string>

namespace Ocr {

class TesseractReader final : public TextReader {
public:
    /// `languages`: model names joined by '+', each a file <name>.traineddata in modelFolder()
    /// (OcrLanguages).
    explicit TesseractReader(std::string languages);
    /// Starts the engine afresh for each image: a start costs tens of milliseconds, and an engine
    /// kept between captures would hold its 100 MB for as long as the process lives.
    ReadResult read(const QImage& grey, const std::vector<Rect>& blocks,
                    const std::atomic<bool>& stop) override;

private:
    std::string languages;
};

} // namespace Ocr
