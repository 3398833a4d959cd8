// ScriptedDesktop: a desktop as a test scripts it: Qt paints every window, nothing is kept
// above, and copies are recorded (or refused with a scripted failure).
#pragma once

#include "desktop/Desktop.h"
#include "desktop/ScriptedScrolling.h"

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
    std::optional<ClipboardImage> clipboardImage() override { return pasted; }
    std::optional<std::string> finishCopy() override { return std::nullopt; }
    void prepareFloating(QWidget&, QMargins shadow) override { floatingShadow = shadow; }
    void activateFloating(QWidget&) override { ++activations; }
    bool showsTranslucency() override { return translucency; }
    /// A scrolling capture over scrollPage; refused without one.
    ScrollingOpening openScrolling(const std::vector<QWidget*>&, const Rect& region) override
    {
        if (!scrollPage)
            return ScrollingRefused{"这个桌面给不了足够快的画面"};
        scrollingRegion = region;
        return std::make_unique<ScriptedScrolling>(scrollPage);
    }

    std::vector<QByteArray> copies;
    std::vector<std::string> texts;
    std::optional<ClipboardImage> pasted;
    std::optional<std::string> copyFailure;
    bool translucency = false;
    QMargins floatingShadow;
    int activations = 0;
    std::shared_ptr<ScriptedPage> scrollPage;
    std::optional<Rect> scrollingRegion;
};
