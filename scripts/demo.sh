#!/usr/bin/env bash
# A local demonstration that needs no network: a real relay on a loopback
# address, quorvel on the default chain watching it, a relay list that puts
# that relay into quorvel's pool, a handful of notes, and every verdict that
# reaches the relay printed as a reader would see it. Ctrl-C stops it; either
# way everything it started is stopped.
#
# The notes are human-written paragraphs the chain was not grown from (the GNU
# GPL's text, which every Debian system carries), text made by a word-level
# Markov chain from the default corpus's held-out share, and texts written by
# a language model from a machine style group the chain's search never read.
# Any arguments are passed to quorvel (for example -threshold 0.3).
#
# Runs as root: quorvel runs in a private mount namespace whose hosts file
# gives the demo relay a name (the pool refuses loopback addresses) and sends
# every built-in relay and blob server name to an address where nothing
# listens, so nothing is published or uploaded outside this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "demo: run as root (sudo scripts/demo.sh): quorvel runs in a private mount namespace" >&2
  exit 1
fi
scripts/setup.sh
scripts/corpus_setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quorvel quorvel-model
model=build/release/tools/quorvel-model
[ -e .mirrow_db ] || QUORVEL_MODEL=$model scripts/grow_default.sh .mirrow_db

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t corpus < <(scripts/default_corpus.sh)
"$model" markov --held-out 10 --count 40 --seed 1 "${corpus[@]}" > "$work/markov.txt"
human=/usr/share/common-licenses/GPL-3
# Texts written by a language model, from a style group of the machine
# corpus that the default chain's search held out (corpus/held_out_groups).
written=corpus/machine/en_replies.txt
node tests/peers/demo.mjs --quorvel build/release/src/service/quorvel --memory .mirrow_db \
  --human "$human" --machine "$work/markov.txt" --written "$written" --notes 3 --seconds 60 -- "$@"
