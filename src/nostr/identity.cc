#include "nostr/identity.h"

#include <secp256k1.h>

#include <cstring>

#include "base/format.h"
#include "base/hex.h"
#include "base/random.h"

namespace quorvel::nostr {

namespace internal {

const secp256k1_context* SigningContext() {
  // Randomising the context blinds the signing computations against side
  // channels. Should the random source fail, the context still signs
  // correctly, only without that blinding.
  static const secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    unsigned char seed[32];
    if (base::SecureRandomBytes(seed, sizeof seed)) {
      int ok = secp256k1_context_randomize(c, seed);
      (void)ok;
    }
    return c;
  }();
  return ctx;
}

}  // namespace internal

base::Result<Identity> NewIdentity() {
  Identity id;
  secp256k1_keypair kp;
  for (;;) {
    if (auto r = base::SecureRandomBytes(id.PrivKey.data(), id.PrivKey.size()); !r) {
      return base::Fail(base::Errorf("entropy: %w", r.error()));
    }
    // 0 and values not below the group order are not keys; such a draw
    // (probability about 2^-128) is simply drawn again.
    if (secp256k1_keypair_create(internal::SigningContext(), &kp, id.PrivKey.data())) break;
  }
  id.PubKey = internal::XOnlyHex(kp);
  id.Keypair = kp;
  return id;
}

base::Result<Identity> IdentityFromSecret(const std::array<unsigned char, 32>& secret) {
  Identity id;
  id.PrivKey = secret;
  secp256k1_keypair kp;
  if (!secp256k1_keypair_create(internal::SigningContext(), &kp, id.PrivKey.data())) {
    return base::Fail(base::Error::New("invalid secret key"));
  }
  id.PubKey = internal::XOnlyHex(kp);
  id.Keypair = kp;
  return id;
}

std::string PrivKeyHex(const Identity& id) {
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(id.PrivKey.data()), id.PrivKey.size()));
}

base::Result<void> Sign(Event& ev, const Identity& id) {
  if (id.Keypair) {
    unsigned char sk[32];
    if (secp256k1_keypair_sec(secp256k1_context_static, sk, &*id.Keypair) &&
        std::memcmp(sk, id.PrivKey.data(), 32) == 0) {
      return internal::SignWithKeypair(ev, *id.Keypair, internal::XOnlyHex(*id.Keypair));
    }
  }
  return Sign(ev, PrivKeyHex(id));
}

}  // namespace quorvel::nostr
