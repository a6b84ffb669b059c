#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every fuzz target for DURATION_SECONDS on its corpus, one after the other:
#
#   fuzz/run_all.sh DURATION_SECONDS [TARGET...]
#
# Environment: KESTRUNE_FUZZ_BUILD  the fuzz build folder (default ./build-fuzz; its
#              bin/ holds the targets, built with `ninja -C build-fuzz fuzzers`)
#              KESTRUNE_FUZZ_CORPUS the corpus folder (default $KESTRUNE_FUZZ_BUILD/fuzz-corpus,
#              made by fuzz/make_corpus.sh when missing); new inputs are added to it
#              KESTRUNE_FUZZ_ARGS   more libFuzzer options for every target
#              KESTRUNE_FUZZ_PARALLEL how many targets run at once (default 1)
# A crash, leak, time-out or sanitizer report leaves the input in
# $KESTRUNE_FUZZ_BUILD/fuzz-findings/<target>/ and makes the script exit with 1 after
# the other targets have run. Logs: $KESTRUNE_FUZZ_BUILD/fuzz-logs/<target>.log.
set -uo pipefail

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 DURATION_SECONDS [TARGET...]" >&2
  exit 2
fi
duration="$1"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRUNE_FUZZ_BUILD:-$here/build-fuzz}"
if [ ! -d "$build/bin" ]; then
  echo "$0: no fuzz build in $build (see fuzz/CMakeLists.txt, or set KESTRUNE_FUZZ_BUILD)" >&2
  exit 2
fi
build="$(cd "$build" && pwd)"
corpus="${KESTRUNE_FUZZ_CORPUS:-$build/fuzz-corpus}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_wav fuzz_mov fuzz_mxf fuzz_probe fuzz_avread fuzz_prefs fuzz_ltc fuzz_writers)
fi

# Longest input per target: the seeds' sizes and a little room.
max_len() {
  case "$1" in
    fuzz_ltc) echo 131072 ;;
    fuzz_wav | fuzz_mov | fuzz_mxf | fuzz_avread) echo 65536 ;;
    fuzz_probe | fuzz_prefs) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

# (made again when a target newer than the corpus has no folder in it)
if [ ! -d "$corpus/fuzz_avread" ]; then
  KESTRUNE_FUZZ_BUILD="$build" bash "$here/fuzz/make_corpus.sh" "$corpus" || exit 1
fi
mkdir -p "$build/fuzz-logs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# One target; prints its line and returns non-zero when it found something.
run_one() {
  local t="$1"
  local bin="$build/bin/$t"
  if [ ! -x "$bin" ]; then
    echo "== $t: $bin is not built" >&2
    return 1
  fi
  local findings="$build/fuzz-findings/$t"
  mkdir -p "$corpus/$t" "$findings"
  local dict=()
  if [ -f "$here/fuzz/dicts/$t.dict" ]; then dict=(-dict="$here/fuzz/dicts/$t.dict"); fi
  local log="$build/fuzz-logs/$t.log"
  local start rc secs execs
  start=$(date +%s)
  # shellcheck disable=SC2086
  "$bin" "$corpus/$t" -max_total_time="$duration" -max_len="$(max_len "$t")" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" \
    ${KESTRUNE_FUZZ_ARGS:-} >"$log" 2>&1
  rc=$?
  secs=$(($(date +%s) - start))
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  if [ $rc -eq 0 ]; then
    printf '== %-13s ok      %6ds %10s runs, corpus %d\n' "$t" "$secs" "${execs:-?}" "$(ls "$corpus/$t" | wc -l)"
    return 0
  fi
  printf '== %-13s FAILED  %6ds (exit %d): see %s and %s\n' "$t" "$secs" "$rc" "$log" "$findings" >&2
  grep -m3 -E 'ERROR: |runtime error|FUZZ FINDING' "$log" >&2 || tail -5 "$log" >&2
  return 1
}

# KESTRUNE_FUZZ_PARALLEL targets run at the same time (default 1: one after the other).
parallel="${KESTRUNE_FUZZ_PARALLEL:-1}"
if ! [[ "$parallel" =~ ^[1-9][0-9]*$ ]]; then parallel=1; fi
status="$(mktemp -d)"
trap 'rm -rf "$status"' EXIT
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  (run_one "$t" || touch "$status/$t") &
done
wait

failed=()
for t in "${targets[@]}"; do
  if [ -e "$status/$t" ]; then failed+=("$t"); fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
