#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every libFuzzer target of the fuzz build for a given time each, starting from the committed
# seeds in fuzz/corpus/<target>/ and the crash fixtures in fuzz/crashers/<target>/.
#
# Usage: scripts/run-fuzzers.sh [seconds-per-target] [target...]
#   seconds      default 60 (make fuzz FUZZ_SECONDS=600 for a longer run)
#   targets      default: every *_fuzz program in the build's bin/ folder
# Environment:
#   FUZZ_BUILD     the fuzz build folder (default build/fuzz, as made by `cmake --preset fuzz`)
#   FUZZ_PARALLEL  targets run at the same time, one process each (default 1)
#   FUZZ_MERGE=1   afterwards, add to fuzz/corpus/<target>/ the inputs found that add coverage
#                  (libFuzzer -merge=1); FUZZ_MERGE=fresh replaces it by the smallest set of
#                  inputs that keeps the coverage of the old corpus and of what the run found
#
# Per target, fuzz/<target>.dict is handed to libFuzzer as its dictionary and fuzz/<target>.options
# (one line) adds flags. New inputs go to $FUZZ_BUILD/work/<target>/, crashes, leaks and timeouts to
# $FUZZ_BUILD/artifacts/<target>/. Each run appends "date target seconds executions result" to
# $FUZZ_BUILD/fuzz-runs.log. The exit status is 1 when any target failed.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=${FUZZ_BUILD:-build/fuzz}
parallel=${FUZZ_PARALLEL:-1}

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for program in "$build"/bin/*_fuzz; do
    [ -x "$program" ] && targets+=("$(basename "$program")")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/bin: build them with cmake --preset fuzz && cmake --build --preset fuzz" >&2
  exit 1
fi

run_target() {
  local name=$1
  local program="$build/bin/$name"
  local work="$build/work/$name" artifacts="$build/artifacts/$name"
  mkdir -p "$work" "$artifacts" "fuzz/corpus/$name"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$artifacts/")
  [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")
  # fuzz/<target>.options: extra libFuzzer flags of one target, such as its -max_len.
  if [ -f "fuzz/$name.options" ]; then
    local extra=()
    read -r -a extra <"fuzz/$name.options" || true  # a last line without its newline is read too
    options+=("${extra[@]}")
  fi
  local seeds=("fuzz/corpus/$name")
  [ -d "fuzz/crashers/$name" ] && seeds+=("fuzz/crashers/$name")
  local log="$build/work/$name.log"
  "$program" "${options[@]}" "$work" "${seeds[@]}" >"$log" 2>&1
  local status=$?
  local executions
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  local result=ok
  [ $status -eq 0 ] || result="FAILED($status)"
  printf '%s %s %ss %s executions %s\n' "$(date -u +%FT%TZ)" "$name" "$seconds" "${executions:-0}" "$result" |
    tee -a "$build/fuzz-runs.log"
  if [ $status -ne 0 ]; then
    echo "---- $name: end of $log" >&2
    tail -40 "$log" >&2
    return 1
  fi
  case "${FUZZ_MERGE:-0}" in
    1)
      # What this run found that adds coverage joins the committed corpus.
      "$program" -merge=1 -timeout=10 -rss_limit_mb=2048 "fuzz/corpus/$name" "$work" >>"$log" 2>&1 || return 1
      echo "$name: corpus of $(ls "fuzz/corpus/$name" | wc -l) inputs"
      ;;
    fresh)
      # The smallest set of inputs that keeps the coverage of the committed corpus and of what
      # this run found replaces the committed corpus.
      local merged="$build/work/$name.merged"
      rm -rf "$merged" && mkdir -p "$merged"
      "$program" -merge=1 -timeout=10 -rss_limit_mb=2048 "$merged" "fuzz/corpus/$name" "$work" >>"$log" 2>&1 ||
        return 1
      rm -rf "fuzz/corpus/$name" && mv "$merged" "fuzz/corpus/$name"
      echo "$name: corpus of $(ls "fuzz/corpus/$name" | wc -l) inputs"
      ;;
  esac
  return 0
}

failed=0
running=0
for name in "${targets[@]}"; do
  if [ ! -x "$build/bin/$name" ]; then
    echo "no such fuzz target: $build/bin/$name" >&2
    failed=1
    continue
  fi
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
