#!/usr/bin/env bash
# Measures a chain (default: the default chain in .mirrow_db) on text the
# search that designed it never read: the held-out 10% of every human
# collection (by text fingerprint), the machine style groups listed in
# corpus/held_out_groups and the non-Latin machine groups, beside a
# token-class naive Bayes reference (scripts/nb_reference.py) trained on what
# the design may read and measured on the same held-out texts; then, as a
# no-signal control, on text a word-level Markov chain makes from the
# held-out human share. Then the store's evidence model on the texts its fit
# never read (the same held-out human share; the held-out groups whole and
# the held-out share of the others), both scorings side by side, and the
# transfer table: the evidence model trained with each register of human
# text left out whole and measured on it. Verdicts do not depend on the run, so the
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
chain_report=$(mktemp) evidence_report=$(mktemp) markov=$(mktemp)
trap 'rm -f "$chain_report" "$evidence_report" "$markov"' EXIT
"$model" eval "$store" --held-out 10 --human "${human[@]}" --machine "${machine[@]}" | tee "$chain_report"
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
"$model" markov --held-out 10 --count 3000 --seed 1 "${human[@]}" > "$markov"
"$model" eval "$store" --held-out 10 --human "${human[@]}" --machine "$markov"
echo
held=$(grep -v -e '^#' -e '^$' corpus/held_out_groups | paste -sd, -)
echo "== evidence scoring: held-out human share against every machine text its fit never read"
"$model" eval "$store" --scoring evidence --held-out 10 --hold-out-groups "$held" --human "${human[@]}" \
  --machine corpus/machine/*.txt | tee "$evidence_report"
echo
echo "== side by side, threshold 0.5 (chain: held-out groups; evidence: what its fit never read)"
summary() {
  grep -m1 -o 'AUROC, Latin-script texts only: [0-9.]*' "$1" | awk '{print $NF}'
  grep -m1 -o 'Latin-script AUROC, conversational collections: [0-9.]*' "$1" | awk '{print $NF}'
  grep -m1 -o 'Latin-script AUROC, reference collections: [0-9.]*' "$1" | awk '{print $NF}'
  grep -m1 '^false-accusation rate' "$1" | awk '{print $7 " " $8}'
  grep -m1 '^true-positive rate' "$1" | awk '{print $7 " " $8}'
}
paste <(printf '%s\n' "Latin AUROC" "  conversational" "  reference" "human published" "machine published") \
  <(summary "$chain_report") <(summary "$evidence_report") |
  awk -F'\t' 'BEGIN { printf "%-20s %-20s %-20s\n", "", "chain", "evidence" } { printf "%-20s %-20s %-20s\n", $1, $2, $3 }'
echo
echo "== transfer: the evidence model trained with each register left out whole, measured on it"
"$model" evidence transfer --seed 5eed --hold-out 10 --hold-out-groups "$held" --human "${human[@]}" \
  --machine corpus/machine/*.txt 2>/dev/null
