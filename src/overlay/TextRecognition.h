// TextRecognition: one recognition of an image on a thread of its own, so that the overlay keeps
// painting and answering meanwhile; its outcome is handed to the thread that started it. Never
// decides what the text becomes.
#pragma once

#include "core/Geometry.h"
#include "ocr/Recognition.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

class TextRecognition {
public:
    using Done = std::function<void(Ocr::Outcome)>;

    /// Starts reading `image` (at `density` pixels per point) with `reader`. `done` runs on the
    /// thread of `context` (a QObject of the calling thread) once the outcome is known, unless
    /// `context` is gone by then.
    TextRecognition(std::unique_ptr<Ocr::TextReader> reader, QImage image, double density, QObject* context,
                    Done done);
    /// Stops the reading and waits for the thread, which a stopped reader ends soon.
    ~TextRecognition();
    TextRecognition(const TextRecognition&) = delete;
    TextRecognition& operator=(const TextRecognition&) = delete;

    /// Asks the reader to stop; `done` then gets Stopped. Returns at once.
    void stop() { stopFlag->store(true); }
    bool stopRequested() const { return stopFlag->load(); }

private:
    std::shared_ptr<std::atomic<bool>> stopFlag = std::make_shared<std::atomic<bool>>(false);
    std::thread thread; // last: it starts once the flag exists
};

/// The capture's text recognition: the reading in progress, those stopped and not yet ended,
/// and the panel showing the last text.
struct RecognitionState {
    /// What the current reading's text is for: the panel, or the clipboard and the capture's end.
    enum class Purpose { panel, copyAndQuit };

    RecognitionState() = default;
    /// Stops every reading and waits for it, then closes the panel.
    ~RecognitionState();
    RecognitionState(const RecognitionState&) = delete;
    RecognitionState& operator=(const RecognitionState&) = delete;

    /// Where outcomes are delivered; declared first, so that it outlives every reading.
    QObject context;
    std::unique_ptr<TextRecognition> current;
    std::uint64_t currentSerial = 0;
    Purpose purpose = Purpose::panel;
    /// Stopped readings, by serial, whose threads have not ended yet (a reader stops between
    /// two words).
    std::vector<std::pair<std::uint64_t, std::unique_ptr<TextRecognition>>> stopping;
    /// The last reading's serial number.
    std::uint64_t serial = 0;
    /// The RecognitionPanel, owned by its view; null while no text is shown.
    QPointer<QWidget> panel;
    /// The selection whose text the panel shows.
    Rect panelSelection;
};
