#!/usr/bin/env bash
# Grows the default lattice chain into a new model store (default
# .mirrow_db) from the default corpus, deterministically (fixed seed), with a
# progress bar on a terminal. A store that already exists is left alone. 10%
# of the texts (chosen by their fingerprint) are held out: the chain is not
# grown from them, and
#   quorvel-model eval DIR --held-out 10 --human $(scripts/default_corpus.sh)
# measures it on exactly those.
#
# The model tool is $QUORVEL_MODEL, else quorvel-model from PATH. Installed,
# this script is libexec/quorvel/quorvel-default-chain, which the systemd
# unit runs before the service starts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
store=${1:-.mirrow_db}
if [ -e "$store" ]; then
  echo "model store $store exists; the default chain is not grown" >&2
  exit 0
fi
model=${QUORVEL_MODEL:-quorvel-model}
mapfile -t files < <("$here/default_corpus.sh")
jargon=/usr/share/doc/jargon-text/jargon.txt.gz
if [ -r "$jargon" ]; then
  zcat "$jargon" | "$model" grow "$store" --seed 5eed --hold-out 10 "${files[@]}" -
else
  "$model" grow "$store" --seed 5eed --hold-out 10 "${files[@]}"
fi
