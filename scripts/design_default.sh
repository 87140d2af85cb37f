#!/usr/bin/env bash
# Searches the default chain's structure and writes it as the recipe
# corpus/default.recipe (or the path given), which scripts/grow_default.sh
# builds. This is how the committed recipe was made: the same corpora and
# seed give the same recipe. It reads the human collections that
# scripts/human_corpus.sh writes from Debian's text packages (installed by
# scripts/setup.sh) and the machine corpus in corpus/machine/.
#
# Held out, never read by the search: the human texts that grow and eval
# --held-out 10 set aside (10% of every collection, by text fingerprint) and
# the machine style groups listed in corpus/held_out_groups;
# scripts/eval_default.sh measures the chain on exactly those.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-corpus/default.recipe}
model=${QUORVEL_MODEL:-build/release/tools/quorvel-model}
held_out=$(grep -v -e '^#' -e '^$' corpus/held_out_groups | paste -sd, -)
scripts/corpus_setup.sh
mapfile -t human < <(scripts/human_corpus.sh build/corpus/human)
"$model" design --passes 8 --designed 2 --seed 5eed --restarts 4 --sweeps 3 --hold-out 10 --calibration 15 \
  --hold-out-groups "$held_out" --human "${human[@]}" --machine corpus/machine/*.txt > "$out.new"
mv "$out.new" "$out"
echo "recipe written to $out" >&2
