#!/usr/bin/env bash
# Grows the default lattice chain into a new model store (default
# .mirrow_db) from the default corpus, deterministically (fixed seed), with a
# progress bar on a terminal. 10% of the texts (chosen by their fingerprint)
# are held out: the chain is not grown from them, and
#   quorvel-model eval DIR --held-out 10 --human $(scripts/default_corpus.sh)
# measures it on exactly those.
set -euo pipefail
cd "$(dirname "$0")/.."
store=${1:-.mirrow_db}
model=${QUORVEL_MODEL:-build/release/tools/quorvel-model}
mapfile -t files < <(scripts/default_corpus.sh)
jargon=/usr/share/doc/jargon-text/jargon.txt.gz
if [ -r "$jargon" ]; then
  zcat "$jargon" | "$model" grow "$store" --seed 5eed --hold-out 10 "${files[@]}" -
else
  "$model" grow "$store" --seed 5eed --hold-out 10 "${files[@]}"
fi
