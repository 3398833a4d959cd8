// TesseractReader: libtesseract's LSTM engine on one grey image, single-block page segmentation,
// its results walked line by line and word by word.
#include "ocr/TesseractReader.h"

#include "ocr/OcrLanguages.h"

#include <cstdlib>
#include <memory>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>
#include <utility>

namespace Ocr {
namespace {

bool stopRequested(void* stop, int /*words*/)
{
    return static_cast<const std::atomic<bool>*>(stop)->load(std::memory_order_relaxed);
}

std::string takeText(char* text)
{
    const std::unique_ptr<char[]> owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

Rect boxOf(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level)
{
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it.BoundingBox(level, &left, &top, &right, &bottom))
        return {};
    return {double(left), double(top), double(right - left), double(bottom - top)};
}

/// The words that are not only blanks (the engine sometimes gives empty ones).
bool blank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

/// Appends the engine's lines of what it last recognised to `result`.
void collect(tesseract::TessBaseAPI& api, Lines& result)
{
    const std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it || it->Empty(tesseract::RIL_WORD))
        return;
    it->Begin();
    do {
        Line line;
        line.box = boxOf(*it, tesseract::RIL_TEXTLINE);
        for (;;) {
            Word word{takeText(it->GetUTF8Text(tesseract::RIL_WORD)), boxOf(*it, tesseract::RIL_WORD),
                      double(it->Confidence(tesseract::RIL_WORD)), std::nullopt};
            if (!blank(word.text))
                line.words.push_back(std::move(word));
            if (it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD) ||
                !it->Next(tesseract::RIL_WORD))
                break;
        }
        if (!line.words.empty())
            result.lines.push_back(std::move(line));
    } while (it->Next(tesseract::RIL_TEXTLINE));
}

} // namespace

TesseractReader::TesseractReader(std::string languages) : languages(std::move(languages)) {}

ReadResult TesseractReader::read(const QImage& grey, const std::vector<Rect>& blocks,
                                 const std::atomic<bool>& stop)
{
    if (grey.format() != QImage::Format_Grayscale8 || grey.isNull())
        return Failed{"识字引擎只读 8 位灰度图"};
    // Debian's engine spreads its matrix work over OpenMP threads that spin while they wait: on a
    // busy or single core that tripled the time of a 600 x 200 selection (0.2 s became 0.6 s).
    // With no active parallel levels every OpenMP region runs on the calling thread alone;
    // nothing else in these programs uses OpenMP.
    omp_set_max_active_levels(0);
    tesseract::TessBaseAPI api;
    // The engine's own messages would land on our standard error, which carries our lines only.
    api.SetVariable("debug_file", "/dev/null");
    const std::string folder = modelFolder();
    if (api.Init(folder.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        return Failed{"识字模型 " + languages + " 载入失败（" + folder + "）"};
    if (stop.load())
        return Stopped{};
    // Each part as a single block: its own block finder splits lines of a chat or a table into
    // fragments read out of order (ours, TextBlocks, cuts only at wide gaps).
    api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    api.SetVariable("preserve_interword_spaces", "1");
    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    // Screen pixels have no resolution of their own; the prepared image is about 2 pixels per
    // point, and the engine only wants a plausible figure (it complains of none).
    api.SetSourceResolution(144);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = stopRequested;
    monitor.cancel_this = const_cast<std::atomic<bool>*>(&stop);
    // The engine gives its boxes in the whole image's pixels, a rectangle or not.
    Lines lines;
    const std::vector<Rect> whole{Rect{0, 0, double(grey.width()), double(grey.height())}};
    for (const Rect& block : blocks.empty() ? whole : blocks) {
        api.SetRectangle(int(block.x), int(block.y), int(block.width), int(block.height));
        const int failed = api.Recognize(&monitor);
        if (stop.load())
            return Stopped{};
        if (failed != 0)
            return Failed{"识字引擎没能读完这张图"};
        collect(api, lines);
    }
    api.End();
    return lines;
}

} // namespace Ocr
