#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset: clang 16, ASan + UBSan) and
# runs every fuzz_<name> found, two at a time (one per core): first once over
# its seed corpus and saved crashes, then fuzzing for FUZZ_SECONDS seconds
# (default 60). Inputs found while fuzzing go to a scratch directory; an input
# that crashes a target is written to fuzz/crashes/<name>/, where the replay
# tests pick it up once it is committed. Any crash fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
FUZZ_JOBS=${FUZZ_JOBS:-2}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs one target; its report goes to $scratch/<name>.out, printed whole once
# the target is done so that two targets' lines do not interleave.
fuzz_one() {
  local exe=$1 name=${1##*/fuzz_}
  local corpus=fuzz/corpus/$name crashes=fuzz/crashes/$name out=$scratch/$name.out
  {
    echo "-- fuzz_$name: corpus and saved crashes"
    # Files given one by one run once each; libFuzzer does not fuzz then.
    local inputs
    inputs=$(find "$corpus" "$crashes" -type f ! -name '.*' | sort)
    if [ -n "$inputs" ] && ! "$exe" -artifact_prefix="$scratch/" $inputs 2>"$scratch/$name.replay.log"; then
      tail -n 40 "$scratch/$name.replay.log"
      return 1
    fi
    echo "-- fuzz_$name: fuzzing for ${FUZZ_SECONDS}s"
    mkdir -p "$scratch/$name"
    if ! "$exe" -max_total_time="$FUZZ_SECONDS" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
        -artifact_prefix="$crashes/" "$scratch/$name" "$corpus" 2>"$scratch/$name.log"; then
      tail -n 60 "$scratch/$name.log"
      echo "fuzz_$name: crash saved in $crashes/"
      return 1
    fi
    grep -E '^stat::number_of_executed_units|^Done' "$scratch/$name.log" || true
  } >"$out" 2>&1
}

status=0
running=()
finish() {
  local pid=$1 name=$2
  wait "$pid" || status=1
  cat "$scratch/$name.out"
}
names=()
for exe in $(find build/fuzz/fuzz -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort); do
  name=${exe##*/fuzz_}
  fuzz_one "$exe" &
  running+=("$!")
  names+=("$name")
  if [ ${#running[@]} -ge "$FUZZ_JOBS" ]; then
    finish "${running[0]}" "${names[0]}"
    running=("${running[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!running[@]}"; do
  finish "${running[$i]}" "${names[$i]}"
done
exit $status
