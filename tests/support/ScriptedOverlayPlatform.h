// ScriptedOverlayPlatform: the desktop of a capture as the tests script it: records every call
// and answers copy, save and pin with prepared results. Never shows anything.
#pragma once

#include "overlay/OverlayController.h"

#include <functional>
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
        if (whileSaving)
            whileSaving();
        return saveWritesFile;
    }
    std::optional<std::string> pin(const QByteArray& png, Point at, double scale) override
    {
        pins.push_back({png, at, scale});
        return pinFailure;
    }

    std::optional<std::string> copyText(const std::string& text) override
    {
        texts.push_back(text);
        return textFailure;
    }
    bool movePointer(Point canvas) override
    {
        pointerMoves.push_back(canvas);
        return pointerMovable;
    }

    // Prepared answers.
    bool copySucceeds = true;
    bool saveWritesFile = true;
    /// What happens while the save dialog is up.
    std::function<void()> whileSaving;
    std::optional<std::string> pinFailure;
    std::optional<std::string> textFailure;
    /// Whether the desktop lets the pointer be moved (X11 does, Wayland does not).
    bool pointerMovable = false;

    // What happened.
    int hidden = 0;
    int shown = 0;
    int stopped = 0;
    int arrowCursors = 0;
    std::vector<QByteArray> copies;
    std::vector<QByteArray> saves;
    std::vector<std::string> suggestedNames;
    std::vector<PinCall> pins;
    std::vector<std::string> texts;
    std::vector<Point> pointerMoves;
};
