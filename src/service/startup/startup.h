// The service's run from parsed options to exit status: start-up in order,
// running until the interrupt, and the orderly shutdown.
#pragma once

#include "service/startup/options.h"

namespace quorvel::service {

// Returns 0 after an orderly shutdown; fatal start-up errors end the process
// with status 1 from inside.
int Run(const Options& options);

}  // namespace quorvel::service
