#!/usr/bin/env bash
# Installs what is missing, builds Jotwick and starts it. Only the program
# and what it links are built: the tests and benchmarks are left for
# scripts/test.sh and scripts/bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target jotwick
exec build/release/service/jotwick "$@"
