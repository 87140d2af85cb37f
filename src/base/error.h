// Error values and Result<T>: how every fallible operation reports failure.
//
// An Error is an immutable chain: its Text() is "step: cause" all the way down,
// and its innermost cause can be tested with Is(), either against a sentinel
// error (compared by identity) or against a std::error_code.
//
// Thread safety: Error is an immutable value sharing its nodes; copies may be
// used from any thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quorvel::base {

class Error {
 public:
  // A leaf error with the given text.
  static Error New(std::string text);
  // A leaf error carrying an error code; the text defaults to the code's message.
  static Error FromCode(std::error_code code, std::string text = {});
  // An error whose text is `text` and whose cause is `cause`; Is() looks through it.
  // The text normally already contains the cause's text ("step: cause").
  static Error Wrap(std::string text, Error cause);

  const std::string& Text() const { return node_->text; }
  // The error code of the innermost error that carries one, or an empty code.
  std::error_code Code() const;
  // The direct cause, or nullptr for a leaf.
  const Error* Cause() const { return node_->cause ? &*node_->cause : nullptr; }

  // True when this error or any error in its cause chain is `target` itself
  // (the same sentinel), or carries an error code equal to the target's code.
  bool Is(const Error& target) const;
  bool Is(std::error_code code) const;

 private:
  struct Node {
    std::string text;
    std::error_code code;
    std::shared_ptr<const Error> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Result = std::expected<T, Error>;

// The value that a Result<void> success holds.
inline std::expected<void, Error> Ok() { return {}; }

// Makes a failed Result of any type: `return Fail(err);`.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace quorvel::base

// Evaluates `expr`, a Result of the calling function's own result type, and
// returns it from the calling function when it failed.
#define QUORVEL_TRY(expr)                 \
  do {                                    \
    auto quorvelTry_ = (expr);            \
    if (!quorvelTry_) return quorvelTry_; \
  } while (0)
