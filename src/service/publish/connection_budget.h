// The connections in flight that all publications share, so that memory and
// sockets stay bounded whatever the pool holds, and shared fairly: each
// verdict in flight waits in a line of its own, and a slot given back goes to
// the lines in turn, one relay each. A verdict that starts while another
// holds every slot on its thousand stalled relays gets every other slot that
// comes free, not the ones left after the other's tail.
//
// Thread safety: a ConnectionBudget belongs to the one executor that runs
// the publications, which must run its handlers one at a time; every member
// is called from there.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>

namespace quorvel::service {

class ConnectionBudget {
 public:
  // One verdict's relays waiting for slots. `startNext` starts the next
  // relay in a slot just taken for it, and returns whether more wait.
  struct Line {
    std::function<bool()> startNext;
  };

  explicit ConnectionBudget(size_t slots) : free_(slots) {}
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;

  // Gives `line` every free slot it wants, then a turn among the lines for
  // each slot given back later, until its startNext says it has no more or
  // it leaves.
  void Join(std::shared_ptr<Line> line);
  // Takes `line` out of the turns (its verdict's time is up).
  void Leave(const std::shared_ptr<Line>& line);
  // Gives a slot back: to the next line in turn, or to the free ones.
  void Release();

  size_t Free() const { return free_; }
  size_t Waiting() const { return lines_.size(); }

 private:
  size_t free_;
  std::list<std::shared_ptr<Line>> lines_;
};

}  // namespace quorvel::service
