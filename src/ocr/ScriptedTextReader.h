// ScriptedTextReader: a TextReader as a test scripts it: gives prepared lines, or holds on until
// it is told to stop, and records the images it was given. Never reads anything.
#pragma once

#include "ocr/TextReader.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Ocr {

class ScriptedTextReader final : public TextReader {
public:
    /// What every reader made from the same script shares: the answer and what was asked.
    struct Script {
        ReadResult answer = Lines{};
        /// Reads take until they are stopped (a long recognition).
        bool untilStopped = false;
        std::mutex mutex;
        std::vector<QSize> sizes;
        QImage last;
        std::vector<Rect> blocks;
        int stopped = 0;
    };

    explicit ScriptedTextReader(std::shared_ptr<Script> script) : script(std::move(script)) {}

    ReadResult read(const QImage& grey, const std::vector<Rect>& blocks,
                    const std::atomic<bool>& stop) override
    {
        {
            const std::lock_guard lock(script->mutex);
            script->sizes.push_back(grey.size());
            script->last = grey.copy();
            script->blocks = blocks;
        }
        while (script->untilStopped && !stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::lock_guard lock(script->mutex);
        if (stop.load()) {
            ++script->stopped;
            return Stopped{};
        }
        return script->answer;
    }

private:
    std::shared_ptr<Script> script;
};

} // namespace Ocr
