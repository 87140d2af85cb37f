// Key pairs with which the service signs its events.
//
// An identity is made by NewIdentity, used for one purpose and dropped;
// nothing persists keys.
//
// Thread safety: an Identity is a plain value, read-only once made; the
// functions are safe from any thread.
#pragma once

#include <secp256k1_extrakeys.h>

#include <array>
#include <optional>
#include <string>

#include "base/error.h"
#include "nostr/event.h"

namespace quorvel::nostr {

struct Identity {
  // The secret scalar, 32 bytes big-endian, in 1 … n-1.
  std::array<unsigned char, 32> PrivKey{};
  // 64 lowercase hex digits of the x-only public key.
  std::string PubKey;
  // The key pair NewIdentity derived from PrivKey, kept so that signing with
  // the identity does not derive the public point a second time. When absent
  // or not matching PrivKey, signing derives it afresh.
  std::optional<secp256k1_keypair> Keypair;
};

// A fresh key pair from the kernel's secure random source. A draw that is not
// a valid secret (0, or not below the group order) is drawn again.
// Fails with "entropy: %w" when the random source fails.
base::Result<Identity> NewIdentity();

// The identity of a given secret (an operator's long-lived key). Fails with
// "invalid secret key" when it is 0 or not below the group order.
base::Result<Identity> IdentityFromSecret(const std::array<unsigned char, 32>& secret);

// 64 lowercase hex digits of the private key.
std::string PrivKeyHex(const Identity& id);

// Same as Sign(ev, PrivKeyHex(id)), without decoding the key and deriving the
// public point again when the identity carries its key pair.
base::Result<void> Sign(Event& ev, const Identity& id);

namespace internal {
// The one randomised context used for key derivation and signing. Created on
// first use (thread-safe) and only read afterwards, which libsecp256k1 allows
// from any number of threads at once.
const secp256k1_context* SigningContext();
// Signs ev with a ready key pair whose x-only public key is pubkeyHex:
// sets Pubkey, ID and Sig. Fails only with "sign: %w".
base::Result<void> SignWithKeypair(Event& ev, const secp256k1_keypair& kp, std::string_view pubkeyHex);
// The x-only public key of a valid key pair, as 64 lowercase hex digits.
std::string XOnlyHex(const secp256k1_keypair& kp);
}  // namespace internal

}  // namespace quorvel::nostr
