// The writer and decoding helpers shared by the spore and mindsicle
// documents.
//
// DocEncoder writes the documents' JSON layout: strings in the document form
// of base/json_write.h, keys in the order the caller gives them, and either
// the compact form (no white space at all, what Spore::Hash digests) or the
// indented form (two spaces per level, one member or element per line,
// "key": value, [] and {} for empty containers, no final newline).
//
// Writer is where WriteTo hands a finished document, in one call.
//
// Thread safety: an encoder is used by one thread; the helpers are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ratio/ratio.h"

namespace quorvel::spore {

// What a document's WriteTo returns: the writer's byte count and its error,
// both as the writer reported them.
struct WriteResult {
  int64_t N = 0;
  std::optional<base::Error> Err;
};

// A destination that takes a whole document in one Write.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult Write(std::string_view data) = 0;
};

// Collects what is written into a string.
class StringWriter : public Writer {
 public:
  WriteResult Write(std::string_view data) override {
    Text.append(data);
    return {static_cast<int64_t>(data.size()), std::nullopt};
  }
  std::string Text;
};

// Writes to a file descriptor (standard output in the model tool), retrying
// short writes; the count is what reached the descriptor.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  WriteResult Write(std::string_view data) override;

 private:
  int fd_;
};

class DocEncoder {
 public:
  DocEncoder(std::string& out, bool indent) : out_(out), indent_(indent) {}

  void BeginObject() { open('{'); }
  void EndObject() { close('}'); }
  void BeginArray() { open('['); }
  void EndArray() { close(']'); }
  // The next value is the member named `key`.
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Bool(bool v);
  void Null();
  // Writes text that is already valid JSON for one value.
  void Raw(std::string_view json);
  // {"num":N,"denom":D}
  void Ratio(ratio::Ratio r);

  template <typename T, typename F>
  void List(const std::vector<T>& items, F&& each) {
    BeginArray();
    for (const T& item : items) each(item);
    EndArray();
  }
  // null for an absent list, [] for an empty one.
  template <typename T, typename F>
  void OptionalList(const std::optional<std::vector<T>>& items, F&& each) {
    if (!items) {
      Null();
      return;
    }
    List(*items, each);
  }

 private:
  void beforeValue();
  void open(char c);
  void close(char c);
  void newline(size_t depth);

  std::string& out_;
  bool indent_;
  bool afterKey_ = false;
  std::vector<int> counts_;  // values written so far in each open container
};

}  // namespace quorvel::spore
