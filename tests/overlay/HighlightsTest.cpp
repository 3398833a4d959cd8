// Highlights against a scripted window list and accessibility service: which window and which
// control a click would pick, and how each is titled.
#include "overlay/Highlights.h"

#include "desktop/ScriptedAccessibility.h"
#include "desktop/ScriptedWindowServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

WindowListEntry named(std::uint32_t id, Rect bounds, std::optional<std::string> name,
                      std::optional<std::string> owner)
{
    WindowListEntry e = ScriptedWindowServer::window(id, bounds);
    e.name = std::move(name);
    e.ownerName = std::move(owner);
    return e;
}

TEST(HighlightsTest, WindowIsTheTopmostPickableOneAndIsTitledByNameThenOwner)
{
    struct Case {
        const char* what;
        std::vector<WindowListEntry> list;
        Point at;
        std::optional<Highlight> expected;
    };
    WindowListEntry own = named(1, {0, 0, 500, 500}, "ours", "MirrowenShot");
    own.ownerPID = getpid();
    WindowListEntry dock = named(2, {0, 0, 500, 500}, "dock", "panel");
    dock.layer = 20;
    WindowListEntry noPid = named(3, {0, 0, 500, 500}, "no pid", "x");
    noPid.ownerPID.reset();
    WindowListEntry noNumber = named(4, {0, 0, 300, 300}, "no number", "x");
    noNumber.number.reset(); // the id is not needed for a highlight
    const Case cases[] = {
        {"name wins",
         {named(9, {10, 10, 300, 200}, "文档 — 编辑器", "Editor")},
         {20, 20},
         Highlight{{10, 10, 300, 200}, HighlightKind::window, "文档 — 编辑器"}},
        {"empty name falls back to the owner",
         {named(9, {10, 10, 300, 200}, "", "Editor")},
         {20, 20},
         Highlight{{10, 10, 300, 200}, HighlightKind::window, "Editor"}},
        {"neither gives an empty title",
         {named(9, {10, 10, 300, 200}, {}, {})},
         {20, 20},
         Highlight{{10, 10, 300, 200}, HighlightKind::window, ""}},
        {"39 points wide is passed over for the window below",
         {named(8, {0, 0, 39, 300}, "thin", "x"), named(9, {0, 0, 400, 400}, "below", "x")},
         {10, 10},
         Highlight{{0, 0, 400, 400}, HighlightKind::window, "below"}},
        {"own, other-layer and pid-less windows are passed over",
         {own, dock, noPid, named(9, {0, 0, 400, 400}, "below", "x")},
         {10, 10},
         Highlight{{0, 0, 400, 400}, HighlightKind::window, "below"}},
        {"a window without an id still highlights",
         {noNumber},
         {10, 10},
         Highlight{{0, 0, 300, 300}, HighlightKind::window, "no number"}},
        {"the right edge is outside", {named(9, {10, 10, 300, 200}, "w", "x")}, {310, 20}, std::nullopt},
        {"the left edge is inside",
         {named(9, {10, 10, 300, 200}, "w", "x")},
         {10, 20},
         Highlight{{10, 10, 300, 200}, HighlightKind::window, "w"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedWindowServer server;
        server.list = c.list;
        EXPECT_EQ(Highlights::window(server, c.at), c.expected);
    }

    ScriptedWindowServer unreachable;
    unreachable.list.reset();
    EXPECT_FALSE(Highlights::window(unreachable, {10, 10}));
}

TEST(HighlightsTest, ControlNeedsThePermissionAndAnAreaAndIsTitledByTitleThenRole)
{
    struct Case {
        const char* what;
        bool trusted;
        std::optional<AccessibleElement> element;
        std::optional<Highlight> expected;
    };
    const AccessibleElement button{Point{100, 50}, Size{80, 24}, "保存", "push button"};
    AccessibleElement untitled = button;
    untitled.title = "";
    AccessibleElement noTitle = button;
    noTitle.title.reset();
    AccessibleElement flat = button;
    flat.size = Size{80, 0};
    AccessibleElement noPosition = button;
    noPosition.position.reset();
    AccessibleElement bare{Point{1, 2}, Size{3, 4}, {}, {}};
    const Case cases[] = {
        {"a button", true, button, Highlight{{100, 50, 80, 24}, HighlightKind::control, "保存"}},
        {"empty title gives the role", true, untitled,
         Highlight{{100, 50, 80, 24}, HighlightKind::control, "push button"}},
        {"absent title gives the role", true, noTitle,
         Highlight{{100, 50, 80, 24}, HighlightKind::control, "push button"}},
        {"neither gives an empty title", true, bare, Highlight{{1, 2, 3, 4}, HighlightKind::control, ""}},
        {"zero height is no control", true, flat, std::nullopt},
        {"no position is no control", true, noPosition, std::nullopt},
        {"nothing under the point", true, std::nullopt, std::nullopt},
        {"without the permission", false, button, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedAccessibility service;
        service.trusted = c.trusted;
        service.element = c.element;
        EXPECT_EQ(Highlights::control(service, {120, 60}), c.expected);
        if (!c.trusted) {
            EXPECT_TRUE(service.lookups.empty()) << "no lookup without the permission";
        }
    }
}

TEST(HighlightsTest, CombinedLookupFallsBackToTheWindowAndAsksForControlsOnlyWhenWanted)
{
    ScriptedWindowServer server;
    server.list->push_back(named(9, {0, 0, 400, 300}, "窗口", "x"));
    const Highlight window{{0, 0, 400, 300}, HighlightKind::window, "窗口"};
    ScriptedAccessibility service;
    service.trusted = true;
    service.element = AccessibleElement{Point{10, 10}, Size{50, 20}, "OK", "push button"};

    EXPECT_EQ(Highlights::highlight(server, &service, {20, 20}, false), window);
    EXPECT_TRUE(service.lookups.empty());
    EXPECT_EQ(Highlights::highlight(server, &service, {20, 20}, true),
              (Highlight{{10, 10, 50, 20}, HighlightKind::control, "OK"}));

    service.element->size = Size{0, 20};
    EXPECT_EQ(Highlights::highlight(server, &service, {20, 20}, true), window);
    service.trusted = false;
    EXPECT_EQ(Highlights::highlight(server, &service, {20, 20}, true), window);
    EXPECT_EQ(Highlights::highlight(server, nullptr, {20, 20}, true), window);
}

TEST(HighlightsTest, SettingsOpenerIsGivenTheSettingsPageAddress)
{
    ScriptedAccessibility service;
    Highlights::openAxSettings(service);
    ASSERT_EQ(service.openedSettings.size(), 1u);
    EXPECT_EQ(service.openedSettings[0],
              "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
}

} // namespace
