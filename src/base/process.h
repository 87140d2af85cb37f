// Process-wide preparation and the interrupt binding.
//
// PrepareProcess must run first in main, before any thread exists: it blocks
// SIGINT (so every thread created later inherits the block and the interrupt
// is only ever received by the binding's waiting thread), ignores SIGPIPE (a
// peer closing a socket must not kill the service), and raises the soft limit
// on open files to the hard limit (one connection per pool relay adds up).
//
// InterruptBinding receives SIGINT on a thread of its own with sigwait and
// fires the run signal; further interrupts are absorbed. No work ever runs in
// a signal handler. Destroying the binding releases it.
//
// Thread safety: create and destroy the binding on one thread.
#pragma once

#include <thread>

#include "base/run_signal.h"

namespace quorvel::base {

void PrepareProcess();

class InterruptBinding {
 public:
  explicit InterruptBinding(base::RunSignal& signal);
  ~InterruptBinding();
  InterruptBinding(const InterruptBinding&) = delete;
  InterruptBinding& operator=(const InterruptBinding&) = delete;

 private:
  std::jthread waiter_;
};

}  // namespace quorvel::base
