// A value behind a mutex that remembers when a holder unwound while holding it.
//
// std::mutex has no notion of poisoning; a lock holder that leaves by an exception may have
// left the value half-updated. Guarded marks itself poisoned in that case and every later
// lock() returns an error, so callers can stop instead of working on a broken value.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

#include "shell/result.h"

namespace corvala {

template <class T>
class Guarded {
  public:
    class Lock {
      public:
        Lock(Lock&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

      private:
        friend class Guarded;
        explicit Lock(Guarded* owner)
            : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(Guarded&& other) noexcept : value_(std::move(other.value_)) {}

    // The lock, or an error when an earlier holder unwound while holding it.
    Result<Lock> lock() {
        Lock held(this);
        if (poisoned_) return make_error("lock poisoned");
        return held;
    }

  private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace corvala
