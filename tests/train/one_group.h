// Labelled texts in one group, prepared for judging, for the design tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "train/design_search.h"

namespace quorvel::train {

inline LabelledTexts OneGroup(std::vector<std::string> texts) {
  LabelledTexts l;
  l.groupNames = {"only"};
  for (auto& t : texts) {
    l.texts.push_back(std::move(t));
    l.group.push_back(0);
  }
  l.Prepare();
  return l;
}

}  // namespace quorvel::train
