#include "shell/job_thread.h"

#include <cstdio>
#include <exception>

namespace corvala {

JobThread::JobThread() : thread_([this] { run(); }) {}

JobThread::~JobThread() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_one();
    thread_.join();
}

void JobThread::push(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void JobThread::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "corvala: background job: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "corvala: background job failed\n");
        }
    }
}

}  // namespace corvala
