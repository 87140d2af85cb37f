#!/usr/bin/env bash
# Builds and runs the whole test suite twice: an optimised release build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build. In between, the default
# evidence model is retrained and compared with the committed one, and the
# test programs that exercise code shared between threads also run under
# ThreadSanitizer. Last, every fuzz target runs over its seeds and then fuzzes
# for FUZZ_SECONDS (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage's wall time is reported when it ends, and all of them at the end.
stage_name="" stage_start=0 run_start=$(date +%s) timings=""
stage() {
  local now
  now=$(date +%s)
  if [ -n "$stage_name" ]; then
    timings+="$(printf '%-10s %5d s' "$stage_name" $((now - stage_start)))"$'\n'
  fi
  stage_name=$1 stage_start=$now
  [ -n "$1" ] && echo "== $1"
  return 0
}
trap 'stage ""; printf "== stage times\n%s%-10s %5d s\n" "$timings" total $(($(date +%s) - run_start))' EXIT

stage setup
scripts/setup.sh

stage release
cmake --preset release >/dev/null
cmake --build --preset release
ctest --preset release

stage evidence
# The committed default evidence model must be what its inputs train, byte
# for byte (this installs the human corpus packages on a fresh machine).
scripts/train_default_evidence.sh --check

stage tsan
tsan_tests=(base_test lattice_concurrency_test probe_test detect_test service_watch_test service_pool_test nostr_client_test
  service_blossom_test service_publish_test train_test net_test nostr_publish_once_test service_answer_test)
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target "${tsan_tests[@]}"
for t in "${tsan_tests[@]}"; do
  exe=$(find build/tsan/tests -type f -name "$t" -perm -u+x | head -n 1)
  echo "-- $t"
  # setarch -R: TSan's shadow memory needs the fixed layout that address
  # randomisation on newer kernels can break.
  TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp" setarch "$(uname -m)" -R "$exe" --gtest_brief=1
done

stage asan-ubsan
cmake --preset asan-ubsan >/dev/null
cmake --build --preset asan-ubsan
ctest --preset asan-ubsan

stage fuzz
scripts/fuzz.sh
