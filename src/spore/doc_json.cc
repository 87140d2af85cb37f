/*
 * Implements the writers and the document encoder. Every value first runs beforeValue: it writes
 * nothing right after a key, puts a comma before each value but the first of a container and, when
 * indented, starts a new line at the container's depth. open and close keep one count per open
 * container, so an empty container closes as [] or {}.
 */
#include "spore/doc_json.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "base/json_write.h"

namespace quorvel::spore {

WriteResult FdWriter::Write(std::string_view data) {
  int64_t done = 0;
  while (static_cast<size_t>(done) < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // `done` carries the bytes written before the failure, so the count still matches what
      // reached the descriptor.
      return {done, base::Error::FromCode(std::error_code(errno, std::generic_category()))};
    }
    done += n;
  }
  return {done, std::nullopt};
}

void DocEncoder::newline(size_t depth) {
  out_ += '\n';
  out_.append(2 * depth, ' ');
}

void DocEncoder::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;  // the top-level value
  // The post-increment tests the count before this value, so the first value gets no comma.
  if (counts_.back()++ > 0) out_ += ',';
  if (indent_) newline(counts_.size());
}

void DocEncoder::open(char c) {
  beforeValue();
  out_ += c;
  counts_.push_back(0);
}

void DocEncoder::close(char c) {
  int n = counts_.back();
  counts_.pop_back();
  // After the pop, counts_.size() is the parent's depth, so the closing character lines up with
  // its opening line; an empty container stays on one line.
  if (indent_ && n > 0) newline(counts_.size());
  out_ += c;
}

void DocEncoder::Key(std::string_view key) {
  beforeValue();
  base::AppendDocJsonString(out_, key);
  out_ += indent_ ? ": " : ":";
  afterKey_ = true;
}

void DocEncoder::String(std::string_view s) {
  beforeValue();
  base::AppendDocJsonString(out_, s);
}

void DocEncoder::Int(int64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void DocEncoder::Uint(uint64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void DocEncoder::Bool(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

void DocEncoder::Null() {
  beforeValue();
  out_ += "null";
}

void DocEncoder::Raw(std::string_view json) {
  beforeValue();
  out_ += json;
}

void DocEncoder::Ratio(ratio::Ratio r) {
  BeginObject();
  Key("num");
  Int(r.Num);
  Key("denom");
  Int(r.Denom);
  EndObject();
}

}  // namespace quorvel::spore
