// The operator's label key: the long-lived secret that signs the NIP-32
// labels (label_event.h), read from the file named by -label-key.
//
// The file must be a regular file that neither group nor others may read
// (mode 0600 or 0400), and hold the secret as 64 hex digits or an "nsec1..."
// string, with white space around it allowed. Nothing of the file's content
// appears in an error or a log line.
//
// Thread safety: LoadLabelKey is a plain function.
#pragma once

#include <string>

#include "base/error.h"
#include "nostr/identity.h"

namespace quorvel::service {

// Fails with "label key <path>: <cause>", the cause one of: the system's
// error opening or reading it ("No such file or directory", ...), "not a
// regular file", "readable by group or others (mode 0nnn): chmod 600 it",
// "not 64 hex digits or an nsec key", "invalid secret key".
base::Result<nostr::Identity> LoadLabelKey(const std::string& path);

}  // namespace quorvel::service
