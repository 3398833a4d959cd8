// ScriptedScrolling: a scrolling capture as a test scripts it: a tall page seen through a view of
// fixed height between an optional fixed header and footer, moved by wheel steps of fixed rows.
// Never touches a screen.
#pragma once

#include "desktop/ScrollingCapture.h"

#include <QPainter>

#include <algorithm>
#include <memory>

struct ScriptedPage {
    QImage page;
    QImage header;
    QImage footer;
    int viewRows = 200;
    int stepRows = 40;
    /// The page row at the top of the view.
    int offset = 0;
    /// The opening is there (between openScrolling and the end of its result).
    bool open = false;
    /// The screen cannot be read (yet): grab() gives nothing.
    bool unreadable = false;
    int grabs = 0;
    int wheelSteps = 0;

    QImage view() const
    {
        QImage image(page.width(), header.height() + viewRows + footer.height(), QImage::Format_RGB32);
        QPainter painter(&image);
        if (!header.isNull())
            painter.drawImage(0, 0, header);
        painter.drawImage(QPoint(0, header.height()), page, QRect(0, offset, page.width(), viewRows));
        if (!footer.isNull())
            painter.drawImage(0, header.height() + viewRows, footer);
        return image;
    }
    /// What the wheel does to the window under the selection.
    void wheel(int steps) { offset = std::clamp(offset + steps * stepRows, 0, page.height() - viewRows); }
};

class ScriptedScrolling : public ScrollingCapture {
public:
    explicit ScriptedScrolling(std::shared_ptr<ScriptedPage> page) : page(std::move(page))
    {
        this->page->open = true;
    }
    ~ScriptedScrolling() override { page->open = false; }
    std::optional<QImage> grab() override
    {
        ++page->grabs;
        if (page->unreadable)
            return std::nullopt;
        return page->view();
    }
    bool scroll(int steps) override
    {
        page->wheelSteps += steps;
        page->wheel(steps);
        return true;
    }

private:
    std::shared_ptr<ScriptedPage> page;
};
