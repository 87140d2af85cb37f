// Built-in deployment settings shared by several parts of the service. They
// are not flags: changing them means building a new executable, whose digest
// the verdicts then cite.
#pragma once

#include <array>
#include <string_view>

namespace quorvel::service {

// The default watch relay, the first seed relay and the relay hint of verdicts.
inline constexpr std::string_view homeRelay = "wss://relay.damus.io";

// The relay pool's seeds: homeRelay first, then well-known public relays.
inline constexpr std::array<std::string_view, 11> seedRelays = {
    homeRelay,
    "wss://nos.lol",
    "wss://relay.nostr.band",
    "wss://relay.primal.net",
    "wss://nostr.wine",
    "wss://relay.snort.social",
    "wss://nostr.mom",
    "wss://relay.nostr.bg",
    "wss://nostr.oxtr.dev",
    "wss://offchain.pub",
    "wss://relay.mostr.pub",
};

// Blob servers that receive the executable at start-up.
inline constexpr std::array<std::string_view, 7> blossomServers = {
    "https://blossom.primal.net",
    "https://cdn.satellite.earth",
    "https://blossom.band",
    "https://nostr.download",
    "https://blossom.nostr.build",
    "https://files.v0l.io",
    "https://blossom.f7z.io",
};

}  // namespace quorvel::service
