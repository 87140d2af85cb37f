/*
 * Builds chains of immutable, shared error nodes, where each wrap adds a node that points to its
 * cause. Code and Is walk the chain from the outermost node to the leaf.
 */
#include "base/error.h"

namespace quorvel::base {

Error Error::New(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), {}, nullptr}));
}

Error Error::FromCode(std::error_code code, std::string text) {
  if (text.empty()) text = code.message();
  return Error(std::make_shared<const Node>(Node{std::move(text), code, nullptr}));
}

Error Error::Wrap(std::string text, Error cause) {
  return Error(std::make_shared<const Node>(
      Node{std::move(text), {}, std::make_shared<const Error>(std::move(cause))}));
}

std::error_code Error::Code() const {
  std::error_code found;
  // The loop keeps overwriting found, so the innermost node that carries a code wins over any
  // outer one.
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_->code) found = e->node_->code;
  }
  return found;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    // Identity is pointer equality of nodes, so copies of one sentinel match, but two separately
    // created errors with equal text do not.
    if (e->node_ == target.node_) return true;
    // This only applies when the target has a code: a code-less target matches by identity alone,
    // never through an empty code that another node also lacks.
    if (target.node_->code && e->node_->code == target.node_->code) return true;
  }
  return false;
}

bool Error::Is(std::error_code code) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_->code == code) return true;
  }
  return false;
}

}  // namespace quorvel::base
