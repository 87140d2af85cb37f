// A constraint for thaw and nucleation tests: admits exactly the elements whose type equals
// its tag. The factory records every tag it is asked for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "axiom/axiom.h"

namespace quorvel::mindsicle::testing {

class TagConstraint : public axiom::Constraint {
 public:
  explicit TagConstraint(std::string tag) : tag_(std::move(tag)) {}
  bool Admits(const axiom::Element& e) const override { return e.Type() == tag_; }
  std::string_view Tag() const override { return tag_; }

 private:
  std::string tag_;
};

struct RecordingFactory {
  std::vector<std::string> calls;
  axiom::ConstraintFactory Factory() {
    return [this](std::string_view tag) -> axiom::ConstraintPtr {
      calls.emplace_back(tag);
      return std::make_shared<TagConstraint>(std::string(tag));
    };
  }
};

}  // namespace quorvel::mindsicle::testing
