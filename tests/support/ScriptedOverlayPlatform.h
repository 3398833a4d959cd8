// ScriptedOverlayPlatform: the desktop of a capture as the tests script it: records every call
// and answers copy, save and pin with prepared results. Never shows anything.
#pragma once

#include "overlay/OverlayController.h"

#include <optional>
#include <string>
#include <vector>

struct ScriptedOverlayPlatform : OverlayPlatform {
    struct PinCall {
        QByteArray png;
        Point at;
        double scale = 0;
    };

    void hideWindows() override { ++hidden; }
    void showWindows() override { ++shown; }
    void stopEventLoop() override { ++stopped; }
    void setArrowCursor() override { ++arrowCursors; }
    bool copyPNG(const QByteArray& png) override
    {
        copies.push_back(png);
        return copySucceeds;
    }
    bool savePNG(const QByteArray& png, const std::string& suggestedName) override
    {
        saves.push_back(png);
        suggestedNames.push_back(suggestedName);
        return saveWritesFile;
    }
    std::optional<std::string> pin(const QByteArray& png, Point at, double scale) override
    {
        pins.push_back({png, at, scale});
        return pinFailure;
    }

    bool copyText(const std::string& text) override
    {
        texts.push_back(text);
        return copySucceeds;
    }

    // Prepared answers.
    bool copySucceeds = true;
    bool saveWritesFile = true;
    std::optional<std::string> pinFailure;

    // What happened.
    int hidden = 0;
    int shown = 0;
    int stopped = 0;
    int arrowCursors = 0;
    std::vector<QByteArray> copies;
    std::vector<std::string> texts;
    std::vector<QByteArray> saves;
    std::vector<std::string> suggestedNames;
    std::vector<PinCall> pins;
};
