// A bounded first-in-first-out queue between threads.
//
// Producers either offer without waiting (TryPush, dropping when full) or wait
// for room (Push). Consumers wait for an item (Pop), which returns nothing once
// the queue is closed and drained, or once the stop token fires. Close() wakes
// every waiter; items already queued can still be taken after it.
//
// Thread safety: every member is safe from any number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace quorvel::base {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Offers `item` without waiting: false when the queue is full or closed.
  bool TryPush(T item) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    notEmpty_.notify_one();
    return true;
  }

  // Waits for room: false when the queue is closed or `stop` fires first.
  bool Push(T item, std::stop_token stop = {}) {
    {
      std::unique_lock lock(mu_);
      notFull_.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; });
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    notEmpty_.notify_one();
    return true;
  }

  // Waits for an item: nothing once closed and drained, or when `stop` fires.
  std::optional<T> Pop(std::stop_token stop = {}) {
    std::optional<T> out;
    {
      std::unique_lock lock(mu_);
      notEmpty_.wait(lock, stop, [&] { return closed_ || !items_.empty(); });
      if (items_.empty()) return std::nullopt;
      out.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    notFull_.notify_one();
    return out;
  }

  // Takes an item if one is queued, without waiting.
  std::optional<T> TryPop() {
    std::optional<T> out;
    {
      std::lock_guard lock(mu_);
      if (items_.empty()) return std::nullopt;
      out.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    notFull_.notify_one();
    return out;
  }

  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  size_t Capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any notEmpty_, notFull_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace quorvel::base
