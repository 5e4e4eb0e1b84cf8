#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/facility_runner.h"

namespace {

using namespace velkari::app;

// Writes down, in order, what the runner asked of the window and when the page's call was
// answered; deferred tasks wait until run_deferred(), as they wait for the web view's event
// handler to return.
class Recorder final : public FacilityHost {
public:
    std::vector<std::string> steps;
    std::optional<std::string> open_error;

    std::optional<std::string> open_url(const std::string& url) override
    {
        steps.push_back("open " + url);
        return open_error;
    }
    void open_dialog(const OpenDialogOptions&, FacilityAnswer answer) override
    {
        steps.push_back("open-dialog");
        answer(std::string(R"(["C:\\a.txt"])"));
    }
    void save_dialog(const SaveDialogOptions&, FacilityAnswer answer) override
    {
        steps.push_back("save-dialog");
        answer(std::string("null"));
    }
    void minimize() override { steps.push_back("minimize"); }
    void toggle_maximize() override { steps.push_back("toggle-maximize"); }
    void close() override { steps.push_back("close"); }
    void request_attention(bool on) override { steps.push_back(on ? "attention on" : "attention off"); }
    void start_drag() override { steps.push_back("drag"); }
    void set_background(Rgb colour) override { steps.push_back("background " + format_background(colour)); }
    void defer(std::move_only_function<void()> task) override
    {
        steps.push_back("(deferred)");
        m_deferred.push_back(std::move(task));
    }

    void run_deferred()
    {
        steps.push_back("(handler returned)");
        while (!m_deferred.empty()) {
            auto task = std::move(m_deferred.front());
            m_deferred.pop_front();
            task();
        }
    }
    FacilityAnswer answer()
    {
        return [this](const Outcome& outcome) { steps.push_back(outcome ? "answer " + *outcome : "reject " + outcome.error()); };
    }

private:
    std::deque<std::move_only_function<void()>> m_deferred;
};

FacilityRequest request(FacilityKind kind)
{
    FacilityRequest request { kind, {}, {}, {}, false, {} };
    request.url = "https://velkari.example/help";
    request.attention = true;
    request.background = { 0xfa, 0xf9, 0xf7 };
    return request;
}

TEST(FacilityRunner, AnswersEachFacilityOnceAndRunsWhatHasALoopOfItsOwnAfterTheHandler)
{
    struct Case {
        FacilityKind kind;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        // The default handler, the dialogs, the move loop and the close sequence never start
        // inside the web view's event handler.
        { FacilityKind::OpenUrl, { "(deferred)", "(handler returned)", "open https://velkari.example/help", "answer null" } },
        { FacilityKind::OpenDialog, { "(deferred)", "(handler returned)", "open-dialog", R"(answer ["C:\\a.txt"])" } },
        { FacilityKind::SaveDialog, { "(deferred)", "(handler returned)", "save-dialog", "answer null" } },
        // Closing soon destroys the view whose page waits, and a move holds the thread while the
        // user drags: both answer first.
        { FacilityKind::WindowClose, { "answer null", "(deferred)", "(handler returned)", "close" } },
        { FacilityKind::WindowStartDrag, { "answer null", "(deferred)", "(handler returned)", "drag" } },
        { FacilityKind::WindowMinimize, { "minimize", "answer null", "(handler returned)" } },
        { FacilityKind::WindowToggleMaximize, { "toggle-maximize", "answer null", "(handler returned)" } },
        { FacilityKind::WindowRequestAttention, { "attention on", "answer null", "(handler returned)" } },
        { FacilityKind::WindowBackground, { "background #faf9f7", "answer null", "(handler returned)" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        Recorder host;
        run_facility(request(c.kind), host, host.answer());
        host.run_deferred();
        EXPECT_EQ(host.steps, c.steps);
    }
}

TEST(FacilityRunner, AnAddressTheSystemCouldNotOpenRejectsTheCallWithItsText)
{
    Recorder host;
    host.open_error = "Failed to open https://velkari.example/help: no handler";
    run_facility(request(FacilityKind::OpenUrl), host, host.answer());
    host.run_deferred();
    EXPECT_EQ(host.steps.back(), "reject Failed to open https://velkari.example/help: no handler");
}

}
