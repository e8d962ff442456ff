#!/usr/bin/env bash
# Builds everything and runs every test (unit tests, host scripts, the
# served screen's API and its page in a headless browser, the broker tests
# against private mosquittos on free loopback ports).
# Usage: scripts/test.sh [--sanitize]   (--sanitize: ASan + UBSan build in build-san/)
# Without --sanitize it also builds the apartment's two-threads test with
# ThreadSanitizer in build-tsan/ (that test and what it links, about a
# minute) and runs it: it must report no race.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --browser
# The browser test's driver, exactly as the lock file pins it; never a
# browser download (the test uses the system's chromium).
(cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
build=build
flags=(-DCMAKE_BUILD_TYPE=Release)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-san
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_SANITIZE=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  # print_suppressions=0: the known fontconfig block is no output of the
  # command-line tests, which compare standard error.
  export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
if [ "${1:-}" != "--sanitize" ]; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_TSAN=ON >/dev/null
  cmake --build build-tsan -j"$(nproc)" --target test_container
  TSAN_OPTIONS=halt_on_error=1:exitcode=66 build-tsan/bin/test_container --gtest_filter='Apartment.*'
fi
