/*
 * Turns probe events into event elements for the next pass. eventBase cuts a tag at its first '.',
 * so repeated passes keep the token's original class. ClassifyEvent appends only the latest
 * outcome.
 */
#include "grammar/event.h"

#include <memory>

namespace quorvel::grammar {

std::string_view eventBase(const probe::Event& ev) {
  if (!ev.Element) return "unk";
  std::string_view t = ev.Element->Type();
  size_t dot = t.find('.');
  return dot == std::string_view::npos ? t : t.substr(0, dot);
}

axiom::ElementPtr ClassifyEvent(const probe::Event& ev) {
  std::string tag(eventBase(ev));
  tag += ev.Type == probe::EventBonded ? ".hit" : ".miss";
  return std::make_shared<eventElement>(std::move(tag), ev.Steps);
}

bool IsLongWordTag(std::string_view tag) {
  // With no '.', find gives npos and substr keeps the whole tag, so "w4" and "w4.hit" both count
  // as long.
  std::string_view base = tag.substr(0, tag.find('.'));
  return base == "w4" || base == "w5";
}

}  // namespace quorvel::grammar
