/*
 * Loads the operator's signing secret from a file. It opens the file once and, through that
 * descriptor, checks that it is a regular file closed to group and others. It reads at most one
 * byte past the size limit, trims white space, and decodes 64 hex digits or an nsec string into an
 * identity. The read buffer, the decoded bytes and the local secret are wiped before returning.
 */
#include "service/publish/label_key.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/format.h"
#include "base/hex.h"
#include "nostr/nip19.h"

namespace quorvel::service {

namespace {

// A key file is one line; anything longer is not a key.
constexpr size_t kMaxKeyFileBytes = 1024;

base::Error keyError(const std::string& path, std::string_view cause) {
  return base::Error::New(base::Format("label key %s: %s", path, cause));
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

base::Result<nostr::Identity> LoadLabelKey(const std::string& path) {
  // The checks look at the opened file itself, so the file read is the one
  // whose mode was checked.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return base::Fail(keyError(path, strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::Fail(keyError(path, strerror(errno)));
  if (!S_ISREG(st.st_mode)) return base::Fail(keyError(path, "not a regular file"));
  // Modes such as 0640 or 0604 are refused, while 0600 and 0400 pass; the message prints the
  // permission bits as four octal digits.
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return base::Fail(keyError(path, base::Format("readable by group or others (mode %s): chmod 600 it", mode)));
  }

  // The one byte beyond the limit tells an oversize file apart from one of exactly 1024 bytes.
  std::array<char, kMaxKeyFileBytes + 1> buf{};
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(keyError(path, strerror(errno)));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // The secret is wiped from the buffer whatever the outcome.
  struct Wipe {
    std::array<char, kMaxKeyFileBytes + 1>& b;
    ~Wipe() { explicit_bzero(b.data(), b.size()); }
  } wipe{buf};
  // An oversize file yields empty text, which then fails as not a key.
  std::string_view text(buf.data(), got > kMaxKeyFileBytes ? 0 : got);
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);

  std::array<unsigned char, 32> secret{};
  bool ok = false;
  // Text of exactly 64 characters after trimming must be hex; only other lengths are tried as a
  // bech32 "nsec" string.
  if (text.size() == 64) {
    ok = base::HexDecodeFixed(text, secret);
  } else if (auto bytes = nostr::DecodeBech32Key(text, "nsec")) {
    std::copy(bytes->begin(), bytes->end(), secret.begin());
    explicit_bzero(bytes->data(), bytes->size());
    ok = true;
  }
  if (!ok) return base::Fail(keyError(path, "not 64 hex digits or an nsec key"));
  auto id = nostr::IdentityFromSecret(secret);
  // The local copy is wiped whether or not the secret was accepted.
  explicit_bzero(secret.data(), secret.size());
  if (!id) return base::Fail(keyError(path, id.error().Text()));
  return id;
}

}  // namespace quorvel::service
