#include "base/process.h"

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <ctime>

namespace quorvel::base {

void PrepareProcess() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

InterruptBinding::InterruptBinding(base::RunSignal& signal) {
  waiter_ = std::jthread([&signal](std::stop_token stop) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    // Wake up now and then to notice that the binding is being released.
    const struct timespec tick = {0, 100 * 1000 * 1000};
    while (!stop.stop_requested()) {
      int got = sigtimedwait(&set, nullptr, &tick);
      if (got == SIGINT) signal.Fire();  // later interrupts fire an already fired signal: absorbed
    }
  });
}

InterruptBinding::~InterruptBinding() {
  waiter_.request_stop();
  waiter_.join();
}

}  // namespace quorvel::base
