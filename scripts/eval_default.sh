#!/usr/bin/env bash
# Measures a chain (default: the default chain in .mirrow_db) on text the
# search that designed it never read: the held-out 10% of every human
# collection (by text fingerprint), the machine style groups listed in
# corpus/held_out_groups and the non-Latin machine groups, beside a
# token-class naive Bayes reference (scripts/nb_reference.py) trained on what
# the design may read and measured on the same held-out texts; then, as a
# no-signal control, on text a word-level Markov chain makes from the
# held-out human share. Verdicts do not depend on the run, so the
# figures are the same every time.
set -euo pipefail
cd "$(dirname "$0")/.."
store=${1:-.mirrow_db}
model=${QUORVEL_MODEL:-build/release/tools/quorvel-model}
scripts/corpus_setup.sh
mapfile -t human < <(scripts/human_corpus.sh build/corpus/human)
machine=()
while read -r g; do
  case $g in ''|'#'*) continue ;; esac
  machine+=("corpus/machine/$g.txt")
done < corpus/held_out_groups
machine+=(corpus/machine/ru_mixed.txt corpus/machine/zh_mixed.txt corpus/machine/ja_mixed.txt)
# The machine groups the design may read: every group not measured above.
machine_train=()
for f in corpus/machine/*.txt; do
  case " ${machine[*]} " in *" $f "*) ;; *) machine_train+=("$f") ;; esac
done
echo "== held-out human collections against held-out machine style groups"
"$model" eval "$store" --held-out 10 --human "${human[@]}" --machine "${machine[@]}"
echo
echo "== reference: token-class naive Bayes on the same held-out texts"
if command -v python3 >/dev/null; then
  python3 scripts/nb_reference.py --held-out 10 --human "${human[@]}" --machine-train "${machine_train[@]}" \
    --machine "${machine[@]}"
else
  echo "(skipped: python3 is not installed)"
fi
echo
echo "== control: word-level Markov text from the held-out human share (no signal expected)"
markov=$(mktemp)
trap 'rm -f "$markov"' EXIT
"$model" markov --held-out 10 --count 3000 --seed 1 "${human[@]}" > "$markov"
"$model" eval "$store" --held-out 10 --human "${human[@]}" --machine "$markov"
