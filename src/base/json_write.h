// The three JSON string writers. They are never mixed:
//
// - Canonical: the strict form that event ids hash. Exactly seven characters are
//   escaped (\n \" \\ \r \t \b \f); every other byte stands raw, even other
//   control bytes and invalid UTF-8, so the bytes match what the author hashed.
// - Wire: valid JSON for relays and HTTP headers. The same seven escapes, every
//   other byte below 0x20 as \u00xx; everything else raw.
// - Document: the model documents' form. The seven escapes, other bytes below
//   0x20 as \u00xx, '<' '>' '&' as \u003c \u003e \u0026, U+2028 and U+2029
//   escaped, each invalid UTF-8 byte as \ufffd; DEL stays raw.
//
// Each appends a quoted string literal to `out`.
//
// Thread safety: pure.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::base {

void AppendCanonicalJsonString(std::string& out, std::string_view s);
void AppendWireJsonString(std::string& out, std::string_view s);
void AppendDocJsonString(std::string& out, std::string_view s);

}  // namespace quorvel::base
