#include "app/work_queue.h"

#include <utility>

namespace velkari::app {

WorkQueue::WorkQueue(Post post)
    : m_post(std::move(post))
{
}

WorkQueue::~WorkQueue() { stop(); }

void WorkQueue::run(DeferredWork work, Deliver deliver)
{
    const std::scoped_lock lock(m_mutex);
    if (m_stopping)
        return;
    m_jobs.push_back({ std::move(work), std::move(deliver) });
    if (!m_worker.joinable())
        m_worker = std::thread([this] { work_loop(); });
    m_wake.notify_one();
}

void WorkQueue::stop()
{
    {
        const std::scoped_lock lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_one();
    if (m_worker.joinable())
        m_worker.join();
}

void WorkQueue::work_loop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // The work guards itself (Dispatcher::call), so nothing it throws ends the thread.
        Outcome outcome = job.work();
        {
            // Once stopping, the window is gone and there is nobody left to answer.
            const std::scoped_lock lock(m_mutex);
            if (m_stopping)
                return;
        }
        m_post([deliver = std::move(job.deliver), outcome = std::move(outcome)]() mutable { deliver(std::move(outcome)); });
    }
}

}
