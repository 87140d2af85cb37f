#!/usr/bin/env bash
# A local demonstration that needs no network: a real relay on a loopback
# address, quorvel on the default chain watching it, a relay list that puts
# that relay into quorvel's pool, a handful of notes, and every verdict that
# reaches the relay printed as a reader would see it. Ctrl-C stops it; either
# way everything it started is stopped.
#
# The notes are human-written paragraphs the chain was not grown from (the GNU
# GPL's text, which every Debian system carries), text made by a word-level
# Markov chain from the default corpus's held-out share, and two texts written
# by hand in a language model's manner, so that a verdict can be seen. Any arguments are
# passed to quorvel (for example -threshold 0.3).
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
cmake --preset release >/dev/null
cmake --build --preset release --target quorvel quorvel-model
model=build/release/tools/quorvel-model
[ -e .mirrow_db ] || QUORVEL_MODEL=$model scripts/grow_default.sh .mirrow_db

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t corpus < <(scripts/default_corpus.sh)
"$model" markov --held-out 10 --count 40 --seed 1 "${corpus[@]}" > "$work/markov.txt"
human=/usr/share/common-licenses/GPL-3
# Texts written by hand for this demonstration in the manner of a language
# model's answers: dense, abstract, long words. They are no evidence of
# detection (see the README's figures); they show what a verdict looks like.
cat > "$work/styled.txt" <<'TEXT'
Furthermore, comprehensive implementation methodologies facilitate organizational transformation, leveraging interdisciplinary collaboration frameworks and strategically prioritizing sustainability considerations throughout.

Ultimately, comprehensive stakeholder alignment necessitates systematically integrating transformative methodologies, strategically optimizing organizational capabilities, and continuously prioritizing sustainable innovation.
TEXT
node tests/peers/demo.mjs --quorvel build/release/src/service/quorvel --memory .mirrow_db \
  --human "$human" --machine "$work/markov.txt" --styled "$work/styled.txt" --notes 3 --seconds 60 -- "$@"
