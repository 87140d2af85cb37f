// The operator's NIP-32 label of a judged note: a kind-1985 event signed
// with the operator's own key (label_key.h), so that clients can choose to
// trust this labeler by its public key and filter its labels by namespace:
//
//   ["L", <namespace>]
//   ["l", "ai" | "human", <namespace>]
//   ["l", "manipulation", <namespace>]        when the manipulation chain labelled the note
//   ["e", <note id>, <relay hint>]
//   ["p", <note author>, <relay hint>]
//
// with a short content naming the confidence and the executable's digest.
//
// Thread safety: the functions are pure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "grammar/verdict.h"
#include "nostr/event.h"
#include "nostr/identity.h"

namespace quorvel::service {

// The default label namespace: the project's domain, reversed.
inline constexpr std::string_view kDefaultLabelNamespace = "org.quorvel.ai-detection";

// Whether and how verdicts are also published as labels.
struct LabelOptions {
  // The operator's key; null: no labels.
  std::shared_ptr<const nostr::Identity> key;
  std::string labelNamespace = std::string(kDefaultLabelNamespace);
};

// The label's content: "confidence <n>%", then ", manipulation <n>%" when
// the note has a manipulation label, then "; quorvel sha256 <digest>" when
// the digest is known.
std::string labelContent(const grammar::Verdict& v, std::string_view executableSHA256);

// The signed label of `v` on `note`, created at `now` (Unix seconds), whose
// "e" and "p" tags name `relayHint` (empty: the home relay).
base::Result<nostr::Event> LabelEvent(const nostr::Event& note, const grammar::Verdict& v,
                                      const nostr::Identity& key, std::string_view labelNamespace,
                                      std::string_view executableSHA256, int64_t now,
                                      std::string_view relayHint = {});

}  // namespace quorvel::service
