// The worker that reads attachments off the window's thread: jobs run one at a time, in order,
// on a thread other than the caller's, each outcome comes back through the shell's post, and
// stopping lets the running job finish, drops the waiting ones and posts nothing afterwards.
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/work_queue.h"

namespace {

using namespace velkari;
using namespace std::chrono_literals;

// Stands in for the window's main loop: posted tasks wait until the test runs them, on the
// test's own thread, as the loop would run them on the window's.
struct Loop {
    std::mutex mutex;
    std::vector<std::function<void()>> posted;

    app::WorkQueue::Post post()
    {
        return [this](std::function<void()> task) {
            const std::scoped_lock lock(mutex);
            posted.push_back(std::move(task));
        };
    }
    std::size_t size()
    {
        const std::scoped_lock lock(mutex);
        return posted.size();
    }
    void run_all()
    {
        std::vector<std::function<void()>> tasks;
        {
            const std::scoped_lock lock(mutex);
            tasks.swap(posted);
        }
        for (auto& task : tasks)
            task();
    }
    bool wait_for(std::size_t count)
    {
        for (int i = 0; i < 500 && size() < count; ++i)
            std::this_thread::sleep_for(10ms);
        return size() >= count;
    }
};

TEST(WorkQueue, RunsJobsInOrderOffTheCallersThreadAndAnswersThroughThePost)
{
    Loop loop;
    app::WorkQueue queue(loop.post());
    const auto caller = std::this_thread::get_id();
    std::vector<std::string> answers;
    std::vector<std::thread::id> workers;
    for (int i = 0; i < 3; ++i) {
        queue.run(
            [i, &workers]() -> app::Outcome {
                workers.push_back(std::this_thread::get_id());
                if (i == 1)
                    return std::unexpected(std::string("refused"));
                return std::to_string(i);
            },
            [&answers, caller](app::Outcome outcome) {
                EXPECT_EQ(std::this_thread::get_id(), caller) << "an answer was delivered off the window's thread";
                answers.push_back(outcome ? *outcome : "error: " + outcome.error());
            });
    }
    ASSERT_TRUE(loop.wait_for(3));
    EXPECT_TRUE(answers.empty()) << "answers must wait for the window's loop";
    loop.run_all();
    EXPECT_EQ(answers, (std::vector<std::string> { "0", "error: refused", "2" }));
    ASSERT_EQ(workers.size(), 3u);
    for (const auto& worker : workers)
        EXPECT_NE(worker, caller);
}

TEST(WorkQueue, StopLetsTheRunningJobFinishDropsTheRestAndPostsNothingAfter)
{
    Loop loop;
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    int ran = 0;
    {
        app::WorkQueue queue(loop.post());
        queue.run(
            [&]() -> app::Outcome {
                started.set_value();
                released.wait();
                ++ran;
                return std::string("first");
            },
            [](app::Outcome) {});
        queue.run(
            [&]() -> app::Outcome {
                ++ran;
                return std::string("second");
            },
            [](app::Outcome) {});
        started.get_future().wait();
        std::thread stopper([&] { queue.stop(); });
        // The first job is still reading when the window goes; stop waits for it.
        std::this_thread::sleep_for(50ms);
        release.set_value();
        stopper.join();
        EXPECT_EQ(ran, 1) << "the waiting job ran after stop";
        // A job queued after stop is dropped too.
        queue.run([&]() -> app::Outcome { return std::string("late"); }, [](app::Outcome) {});
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(loop.size(), 0u) << "an answer was posted to a window that is gone";
}

}
