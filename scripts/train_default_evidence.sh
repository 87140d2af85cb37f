#!/usr/bin/env bash
# Usage: scripts/train_default_evidence.sh [--check]
#
# Trains the default chain's evidence model from the committed inputs (the
# human collections scripts/human_corpus.sh writes, every machine style group
# in corpus/machine/, corpus/held_out_groups held out whole, 10% of every
# file held out by text fingerprint, seed 5eed) and writes it to
# corpus/default.evidence, which scripts/grow_default.sh stores with the
# default chain. Training is deterministic, so the same packages and corpus
# give the same bytes; --check trains into a temporary file and fails unless
# it equals the committed model byte for byte.
#
# The model tool is $QUORVEL_MODEL, else build/release/tools/quorvel-model.
set -euo pipefail
cd "$(dirname "$0")/.."
check=false
case "${1:-}" in
  "") ;;
  --check) check=true ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
model=${QUORVEL_MODEL:-build/release/tools/quorvel-model}
scripts/corpus_setup.sh >/dev/null
mapfile -t human < <(scripts/human_corpus.sh build/corpus/human)
held=$(grep -v -e '^#' -e '^$' corpus/held_out_groups | paste -sd, -)
out=corpus/default.evidence
if $check; then
  out=$(mktemp)
  trap 'rm -f "$out"' EXIT
fi
# The provenance it prints is stored in the model too (quorvel-model show).
"$model" evidence train --out "$out" --seed 5eed --hold-out 10 --hold-out-groups "$held" \
  --human "${human[@]}" --machine corpus/machine/*.txt > "$( $check && echo /dev/null || echo /dev/stdout )"
if $check; then
  if cmp -s "$out" corpus/default.evidence; then
    echo "corpus/default.evidence: retrained byte for byte"
  else
    echo "corpus/default.evidence differs from what its inputs train (scripts/train_default_evidence.sh rewrites it)" >&2
    exit 1
  fi
fi
