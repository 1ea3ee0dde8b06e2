// One background thread that runs jobs in the order given: the application's work that must
// not hold the UI thread (reading long page calls, writing long answers, freeing big values).
// A job hands its outcome back with Backend::post.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvala {

class JobThread {
  public:
    JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;
    // Waits for the job at hand; the jobs not started are dropped (and destroyed here).
    ~JobThread();

    // The job and everything it holds are destroyed on the worker's thread.
    void push(std::function<void()> job);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;  // last: started once the fields above exist
};

}  // namespace corvala
