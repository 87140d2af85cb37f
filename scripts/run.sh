#!/usr/bin/env bash
# Builds the service and runs it with its built-in settings; any arguments are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quorvel quorvel-model
# No model store yet: build the default chain from its recipe (about a second).
[ -e .mirrow_db ] || QUORVEL_MODEL=build/release/tools/quorvel-model scripts/grow_default.sh .mirrow_db
exec build/release/src/service/quorvel "$@"
