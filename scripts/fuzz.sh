#!/usr/bin/env bash
# Builds the fuzz targets in the sanitizer build and runs each for FUZZ_SECONDS (default 60),
# starting from its corpus under tests/fuzz/corpus/<target>/. New inputs go to a scratch folder
# of the build, never into the source tree; an input that breaks a target is kept under
# build-sanitize/fuzz-findings/<target>/ (add it to the corpus once the fault is mended).
# Prints, per target, the executions, their rate, the coverage and what was found.
# usage: scripts/fuzz.sh [target ...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$here/build-sanitize}
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc)}

# shellcheck source=scripts/sanitize-env.sh
. "$here/scripts/sanitize-env.sh"
if [ "$#" -gt 0 ]; then targets=("$@"); else mapfile -t targets < "$build/fuzz-targets.txt"; fi
# shellcheck disable=SC2046
cmake --build "$build" -j "$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}")

status=0
printf '%-16s %12s %10s %8s %s\n' target executions exec/s cov found
for t in "${targets[@]}"; do
  [ -n "$t" ] || continue
  work="$build/fuzz-work/$t"
  findings="$build/fuzz-findings/$t"
  rm -rf "$work" && mkdir -p "$work" "$findings"
  log="$build/fuzz-work/$t.log"
  # -max_len: the readers' faults show on small inputs; the large regression inputs of the
  # corpus still run whole when it is replayed by the tests.
  rc=0
  "$build/tests/fuzz/fuzz_$t" "$work" "$here/tests/fuzz/corpus/$t" -max_total_time="$seconds" \
    -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" > "$log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  found=$(find "$findings" -type f | wc -l)
  printf '%-16s %12s %10s %8s %s\n' "$t" "${runs:-?}" "${rate:-?}" "${cov:-?}" "$found"
  if [ "$rc" -ne 0 ] || [ "$found" -gt 0 ]; then
    status=1
    echo "  see $log and $findings/" >&2
  fi
done
exit $status
