// A fixed number of slots shared by the coroutines of one executor, taken
// first come first served: a coroutine that finds too few free waits in line
// until slots are given back to it, its deadline passes, its signal fires or
// the line is cleared.
//
// A slot given back goes straight to the first in line and is never free in
// between, so a newcomer cannot overtake the line. A waiter may want several
// slots: it keeps its place at the head, collecting each slot given back,
// until it has all it wanted or it runs again and takes what it has (a caller
// that wants more then asks again, `ahead`, before it does anything else, and
// so keeps its place). A waiter whose deadline passed in the same moment
// still owns the slots it was given.
//
// Thread safety: Slots belongs to the executor it was made with, which must
// run its handlers one at a time; every member is called from there. Signals
// may fire from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>

#include "base/run_signal.h"

namespace quorvel::net {

class Slots {
 public:
  Slots(const boost::asio::any_io_executor& ex, size_t count) : ex_(ex), free_(count) {}
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // Takes at least one and at most `want` slots (at least 1), waiting in line
  // until `deadline`, until `signal` (when not null) fires, or until Clear;
  // returns how many were taken (give each back with Release), 0 when none.
  // Free slots are taken at once; otherwise the wait ends with the first slot
  // given back and takes every one given back until the caller runs. A fired
  // signal takes none. `ahead` waits at the head of the line instead of its
  // end: for a caller that goes on with its own turn.
  boost::asio::awaitable<size_t> Acquire(std::chrono::steady_clock::time_point deadline,
                                         const base::RunSignal* signal = nullptr, size_t want = 1,
                                         bool ahead = false);
  // Gives a slot back: to the first in line, or to the free ones.
  void Release();
  // Ends every wait in line; each Acquire waiting returns what it was given
  // so far (0 for most).
  void Clear();

  size_t Free() const { return free_; }
  size_t Waiting() const { return line_.size(); }

 private:
  struct Waiter {
    Waiter(const boost::asio::any_io_executor& ex, size_t want) : timer(ex), want(want) {}
    boost::asio::steady_timer timer;
    size_t want;
    size_t granted = 0;
  };
  boost::asio::any_io_executor ex_;
  size_t free_;
  // A list, not a deque: an empty line allocates nothing, and most lines
  // (a connection's write lock) stay empty.
  std::list<std::shared_ptr<Waiter>> line_;
};

}  // namespace quorvel::net
