// ScriptedDesktop: a desktop as a test scripts it: Qt paints every window, nothing is kept
// above, and copies are recorded (or refused with a scripted failure).
#pragma once

#include "desktop/Desktop.h"

struct ScriptedDesktop : Desktop {
    Qt::WindowFlags overlayFlags() const override { return {}; }
    std::unique_ptr<ViewSurface> surfaceOver(QWidget&, std::function<void(const QRegion&)>) override
    {
        return nullptr;
    }
    std::unique_ptr<Watch> keepAbove(const std::vector<QWidget*>&) override { return nullptr; }
    std::optional<std::string> copyPNG(const QByteArray& png) override
    {
        copies.push_back(png);
        return copyFailure;
    }
    std::optional<std::string> copyText(const std::string& text) override
    {
        texts.push_back(text);
        return copyFailure;
    }
    std::optional<std::string> finishCopy() override { return std::nullopt; }
    void prepareFloating(QWidget&, QMargins shadow) override { floatingShadow = shadow; }
    void activateFloating(QWidget&) override { ++activations; }
    bool showsTranslucency() override { return translucency; }

    std::vector<QByteArray> copies;
    std::vector<std::string> texts;
    std::optional<std::string> copyFailure;
    bool translucency = false;
    QMargins floatingShadow;
    int activations = 0;
};
