#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset: clang-14, ASan+UBSan) and
# runs each one for a bounded time over its checked-in seeds.
#   scripts/fuzz.sh short            a few seconds per target (part of the test command)
#   scripts/fuzz.sh long [SECONDS]   SECONDS per target, 600 unless given
#
# Targets are the jotwick_fuzzer(...) lines of fuzz/*.cmake. Seeds live in
# fuzz/corpus/<target>/ (or, for older folders, fuzz/corpus/<word>/ where
# <word> is one of the "_"-separated words of the target's name).
# Short runs never write to the checked-in seeds: new inputs go to a
# temporary folder that is thrown away. Long runs keep what they find in
# <build>/corpus/<target>/ for the next long run; to fold it into the seeds:
#   <build>/fuzz/<target> -merge=1 fuzz/corpus/<target> <build>/corpus/<target>
# A crash, leak, timeout or sanitizer report fails the script; the input is
# saved under <build>/artifacts/ and the command to replay it is printed.
#
# Environment: JOTWICK_FUZZ_BUILD_DIR (default build/fuzz),
#              JOTWICK_FUZZ_SHORT_SECONDS (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/fuzz.sh short | long [SECONDS]" >&2; exit 2; }
mode=${1:-}
case "$mode" in
  short) seconds=${JOTWICK_FUZZ_SHORT_SECONDS:-5} ;;
  long) seconds=${2:-600} ;;
  *) usage ;;
esac
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] || usage

build=${JOTWICK_FUZZ_BUILD_DIR:-build/fuzz}
mapfile -t targets < <(sed -n 's/^[[:space:]]*jotwick_fuzzer(\([A-Za-z0-9_]*\).*/\1/p' fuzz/*.cmake | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets in fuzz/*.cmake" >&2
  exit 1
fi

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

# The seeds of a target: its own folder, else a folder named after one of
# the words of its name; none is fine (libFuzzer starts from nothing).
seeds_of() {
  local t=$1 w
  if [ -d "fuzz/corpus/$t" ]; then echo "fuzz/corpus/$t"; return; fi
  for w in ${t//_/ }; do
    if [ -d "fuzz/corpus/$w" ]; then echo "fuzz/corpus/$w"; return; fi
  done
}

scratch=$(mktemp -d /tmp/jotwick-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/artifacts"

# UBSan reports are findings, not warnings.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

failed=()
for t in "${targets[@]}"; do
  bin=$(find "$build" -type f -name "$t" -perm -u+x | head -n1)
  if [ -z "$bin" ]; then
    echo "fuzz: $t was not built" >&2
    failed+=("$t")
    continue
  fi
  if [ "$mode" = short ]; then
    fresh="$scratch/$t"
  else
    fresh="$build/corpus/$t"
  fi
  mkdir -p "$fresh"
  seeds=$(seeds_of "$t")
  log="$scratch/$t.log"
  echo "fuzz: $t for ${seconds}s (seeds: ${seeds:-none})"
  # The first folder receives new inputs; the seeds are only read.
  if "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$t-" "$fresh" ${seeds:+"$seeds"} >"$log" 2>&1; then
    grep -E '^Done [0-9]+ runs' "$log" | sed "s/^/fuzz: $t: /" || true
  else
    tail -n 40 "$log" >&2
    echo "fuzz: $t FAILED; replay with: $bin $build/artifacts/$t-<file>" >&2
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a finding"
