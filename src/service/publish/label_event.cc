/*
 * Builds and signs the operator's kind-1985 label of a note: a namespace, an ai or human label, an
 * optional manipulation label, and "e" and "p" tags that point at the note with a relay hint, plus
 * a short content string.
 */
#include "service/publish/label_event.h"

#include "base/format.h"
#include "service/settings.h"

namespace quorvel::service {

std::string labelContent(const grammar::Verdict& v, std::string_view executableSHA256) {
  // Confidence is a fraction: 0.873 prints as "confidence 87%".
  std::string out = base::Format("confidence %.0f%%", v.Confidence * 100);
  if (!v.TrollLabel.empty()) out += base::Format(", manipulation %.0f%%", v.TrollScore * 100);
  if (!executableSHA256.empty()) out += base::Format("; quorvel sha256 %s", executableSHA256);
  return out;
}

base::Result<nostr::Event> LabelEvent(const nostr::Event& note, const grammar::Verdict& v,
                                      const nostr::Identity& key, std::string_view labelNamespace,
                                      std::string_view executableSHA256, int64_t now,
                                      std::string_view relayHint) {
  const std::string ns(labelNamespace);
  // An empty hint falls back to homeRelay, so the "e" and "p" tags always name a relay.
  const std::string hint(relayHint.empty() ? homeRelay : relayHint);
  nostr::Event ev;
  ev.Kind = 1985;
  ev.CreatedAt = now;
  nostr::Tags tags = {
      {"L", ns},
      {"l", v.Human ? "human" : "ai", ns},
  };
  if (!v.TrollLabel.empty()) tags.push_back({"l", "manipulation", ns});
  tags.push_back({"e", note.ID, hint});
  tags.push_back({"p", note.Pubkey, hint});
  ev.Tags = std::move(tags);
  ev.Content = labelContent(v, executableSHA256);
  // A signing failure comes back wrapped as "sign label: ...", and no event is returned.
  if (auto r = nostr::Sign(ev, key); !r) return base::Fail(base::Errorf("sign label: %w", r.error()));
  return ev;
}

}  // namespace quorvel::service
