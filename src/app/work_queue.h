#pragma once

// The host's one worker thread. Commands that would hold the window up (reading and encoding an
// attachment of up to 20 MB) hand their work here; the window's thread goes on drawing and
// answering, and each outcome comes back to it through the shell's `post`. One worker runs one
// job at a time, in the order they came, so at most one large file is in memory being read.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/dispatch.h"

namespace velkari::app {

class WorkQueue {
public:
    // Makes a task run on the window's thread. It is called from the worker thread, so it must
    // be safe to call from there (g_idle_add, PostMessage).
    using Post = std::function<void(std::function<void()> task)>;
    // Receives a job's outcome on the window's thread.
    using Deliver = std::function<void(Outcome)>;

    explicit WorkQueue(Post post);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Queues the work; `deliver` later gets its outcome through `post`. The worker starts with
    // the first job, so a host that never reads a file never has a second thread.
    void run(DeferredWork work, Deliver deliver);
    // Lets the job that runs finish, drops those that wait, and joins the worker; nothing is
    // posted after it returns. The shell calls it when its window is gone, before what the
    // work uses (the os layer) is destroyed.
    void stop();

private:
    struct Job {
        DeferredWork work;
        Deliver deliver;
    };
    void work_loop();

    Post m_post;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_worker;
};

}
