#!/usr/bin/env bash
# Every benchmark, each against its peers in the same run: installs what is
# missing (the peer libraries and programs too), builds the release-with-tests
# preset and runs the benchmarks inside the test environment (Xvfb, a session
# bus and a local mailbox server). Results go to build/bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."

JOTWICK_BENCH_DEPS=1 scripts/install-deps.sh
if [ -f tests/page/package.json ]; then
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"

out=build/bench/results
mkdir -p "$out"
run() {
  local name=$1; shift
  echo "== $name" >&2
  scripts/with-test-env.sh "$@" | tee "$out/$name.txt"
}
run core_json  build/bench/bench/core_json_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
run core_store build/bench/bench/core_store_bench
run app        build/bench/bench/app_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
run wormhole   build/bench/bench/wormhole_bench
run share      build/bench/bench/share_bench
run shell      build/bench/bench/shell_bench
run page       cmake --build --preset bench --target bench_page
run live       cmake --build --preset bench --target bench_live
