// Event elements: how a probe event becomes the input of the next pass.
//
// A token that the previous pass found comes back as its base class plus
// ".hit", one it missed as base plus ".miss". The base is always the token's
// class from the text digest, however many passes the token has been through:
// the suffix reports only the latest pass.
//
// Thread safety: event elements are immutable; ClassifyEvent is pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "axiom/axiom.h"
#include "probe/seqprobe.h"

namespace quorvel::grammar {

class eventElement final : public axiom::Element {
 public:
  eventElement(std::string tag, int64_t steps) : tag_(std::move(tag)), steps_(steps) {}
  std::string_view Type() const override { return tag_; }
  // The step count of the probe event it was made from.
  axiom::ElementValue Value() const override { return steps_; }

 private:
  const std::string tag_;
  const int64_t steps_;
};

// The base class of an event's element: its tag up to the first '.', or "unk"
// when the event carries no element.
std::string_view eventBase(const probe::Event& ev);

// True for a tag whose base class (up to the first '.') is a long word, w4
// or w5: the misses the long-miss vote counts, and the tags growth favours.
bool IsLongWordTag(std::string_view tag);

// The event element for one probe event: base + ".hit" for EventBonded,
// base + ".miss" for any other type, valued with the event's Steps.
axiom::ElementPtr ClassifyEvent(const probe::Event& ev);

}  // namespace quorvel::grammar
