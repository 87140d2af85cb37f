#!/usr/bin/env bash
# Builds the service and runs it with its built-in settings; any arguments are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quorvel quorvel-model
exec build/release/src/service/quorvel "$@"
