#include <gtest/gtest.h>

#include "app/drag_drop.h"

namespace {

using namespace velkari::app;

TEST(DragTracker, ADropIsNotPrecededByTheToolkitsLeave)
{
    DragTracker tracker;
    EXPECT_EQ(tracker.motion(), (DragDropEvent { DragDropType::Enter, {} }));
    tracker.paths({ "/home/user/a.png", "/home/user/b c.txt" });
    EXPECT_EQ(tracker.motion(), std::nullopt);
    tracker.leave(); // sent by the toolkit right before the drop
    EXPECT_EQ(tracker.drop(), (DragDropEvent { DragDropType::Drop, { "/home/user/a.png", "/home/user/b c.txt" } }));
    EXPECT_EQ(tracker.settle(), std::nullopt);
}

TEST(DragTracker, LeavingWithoutADropForgetsThePaths)
{
    DragTracker tracker;
    tracker.motion();
    tracker.paths({ "/tmp/x" });
    tracker.leave();
    EXPECT_EQ(tracker.settle(), (DragDropEvent { DragDropType::Leave, {} }));
    // A leave followed by a return within the same moment is still one drag.
    EXPECT_EQ(tracker.motion(), (DragDropEvent { DragDropType::Enter, {} }));
    tracker.leave();
    EXPECT_EQ(tracker.motion(), std::nullopt);
    EXPECT_EQ(tracker.settle(), std::nullopt);
    EXPECT_EQ(tracker.drop(), (DragDropEvent { DragDropType::Drop, {} }));
    EXPECT_EQ(tracker.drop(), std::nullopt);
}

TEST(DragTracker, TheScriptCarriesPathsAsJsonStrings)
{
    const std::string script = drag_drop_script({ DragDropType::Drop, { "/tmp/quote\"and\\slash</script>" } });
    EXPECT_EQ(script,
        R"(window.dispatchEvent(new CustomEvent("velkari:drag-drop", { detail: {"type":"drop","paths":["/tmp/quote\"and\\slash</script>"]} }));)");
}

}
