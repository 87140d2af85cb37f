#!/usr/bin/env bash
# Builds and runs the whole test suite twice: an optimised release build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build. In between, the test
# programs that exercise code shared between threads also run under
# ThreadSanitizer. Last, every fuzz target runs over its seeds and then fuzzes
# for FUZZ_SECONDS (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

echo "== release"
cmake --preset release >/dev/null
cmake --build --preset release
ctest --preset release

echo "== tsan (concurrent code)"
tsan_tests=(base_test lattice_concurrency_test probe_test detect_test service_relays_test nostr_client_test
  service_blossom_test service_publish_test train_test net_test nostr_publish_once_test)
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target "${tsan_tests[@]}"
for t in "${tsan_tests[@]}"; do
  exe=$(find build/tsan/tests -type f -name "$t" -perm -u+x | head -n 1)
  echo "-- $t"
  # setarch -R: TSan's shadow memory needs the fixed layout that address
  # randomisation on newer kernels can break.
  TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp" setarch "$(uname -m)" -R "$exe" --gtest_brief=1
done

echo "== asan-ubsan"
cmake --preset asan-ubsan >/dev/null
cmake --build --preset asan-ubsan
ctest --preset asan-ubsan

echo "== fuzz"
scripts/fuzz.sh
