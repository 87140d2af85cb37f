// A plain element for tests: a tag and a string value.
#pragma once

#include <memory>
#include <string>

#include "axiom/axiom.h"

namespace quorvel::testing {

class TagElement final : public axiom::Element {
 public:
  explicit TagElement(std::string tag, std::string val = "") : tag_(std::move(tag)), val_(std::move(val)) {}
  std::string_view Type() const override { return tag_; }
  axiom::ElementValue Value() const override { return val_; }

 private:
  std::string tag_, val_;
};

inline axiom::ElementPtr Elem(std::string tag, std::string val = "") {
  return std::make_shared<TagElement>(std::move(tag), std::move(val));
}

}  // namespace quorvel::testing
