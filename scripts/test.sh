#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds with sanitizers and
# runs every test. CI runs exactly this.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)

# Page tests drive Debian's Chromium through playwright-core.
if [ -f tests/page/package.json ]; then
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
cmake --preset tsan >/dev/null
# It runs only the tests labelled "concurrency", so it builds only those.
cmake --build --preset tsan -j "$jobs" --target concurrency_tests
# The binary that ships is the release build's: the sanitizer builds keep
# their own compile flags, so its hardening is read back from this one.
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target jotwick
export JOTWICK_RELEASE_BINARY="$PWD/build/release/service/jotwick"

status=0
scripts/with-test-env.sh ctest --preset debug -j "$jobs" || status=1
scripts/with-test-env.sh ctest --preset tsan -j "$jobs" || status=1
# Every libFuzzer target a few seconds over its seeds.
scripts/fuzz.sh short || status=1
exit $status
