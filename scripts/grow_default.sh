#!/usr/bin/env bash
# Builds the default lattice chain into a new model store (default
# .mirrow_db) from the committed recipe, corpus/default.recipe: the chain's
# structure as `quorvel-model design` chose it on the machine corpus and the
# human collections (scripts/design_default.sh reproduces that search). The
# committed evidence model, corpus/default.evidence, is stored with it
# (scripts/train_default_evidence.sh retrains it byte for byte), so the
# store serves -scoring evidence too. The same inputs always give the same
# store, in a second, with no corpus. A store that already exists is left
# alone.
#
# The model tool is $QUORVEL_MODEL, else quorvel-model from PATH; the recipe
# is $QUORVEL_RECIPE, else the source tree's corpus/default.recipe, else the
# installed share/quorvel/default.recipe; the evidence model lies beside the
# recipe ($QUORVEL_EVIDENCE names another). Installed, this script is
# libexec/quorvel/quorvel-default-chain, which the systemd unit runs before
# the service starts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
store=${1:-.mirrow_db}
if [ -e "$store" ]; then
  echo "model store $store exists; the default chain is not grown" >&2
  exit 0
fi
model=${QUORVEL_MODEL:-quorvel-model}
recipe=${QUORVEL_RECIPE:-}
if [ -z "$recipe" ]; then
  for candidate in "$here/../corpus/default.recipe" "$here/../../share/quorvel/default.recipe"; do
    if [ -r "$candidate" ]; then recipe=$candidate; break; fi
  done
fi
if [ -z "$recipe" ] || [ ! -r "$recipe" ]; then
  echo "grow default chain: no readable recipe (set QUORVEL_RECIPE)" >&2
  exit 1
fi
evidence=${QUORVEL_EVIDENCE:-$(dirname "$recipe")/default.evidence}
if [ ! -r "$evidence" ]; then
  echo "grow default chain: no readable evidence model $evidence (set QUORVEL_EVIDENCE)" >&2
  exit 1
fi
exec "$model" grow "$store" --recipe "$recipe" --evidence "$evidence"
