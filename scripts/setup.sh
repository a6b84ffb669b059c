#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Kestrune set-up: installs the Debian packages that are missing, builds, and
# then either starts the application (run) or runs every test (test).
#
#   bash scripts/setup.sh run        install, build, start Kestrune
#   bash scripts/setup.sh test       install, build, run the whole test suite
#   bash scripts/setup.sh build      install and build only
#   bash scripts/setup.sh packages MODE   prints the Debian packages MODE installs, one a line
#   bash scripts/setup.sh hardening  the checks CI runs after the tests: a clang build
#                                    without the GUI (core and command-line front), with
#                                    AddressSanitizer and UndefinedBehaviorSanitizer and
#                                    warnings as errors, running the core tests (ctest -L
#                                    core), then every fuzz target for 30 seconds
#
# Works as root or as a user with sudo, without questions. The build goes to
# ./build (override with KESTRUNE_BUILD_DIR), the hardening build to ./build-harden
# (KESTRUNE_HARDEN_DIR); a second run only rebuilds what changed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRUNE_BUILD_DIR:-$here/build}"
mode="${1:-build}"
list_only=0
if [ "$mode" = packages ]; then
  list_only=1
  mode="${2:-build}"
fi
case "$mode" in
  run | test | build | hardening) ;;
  *)
    echo "usage: $0 run|test|build|hardening, or $0 packages run|test|build|hardening" >&2
    exit 2
    ;;
esac

# Prints how long the stage that just ended took.
stage_start=$(date +%s)
stage_done() {
  local now
  now=$(date +%s)
  echo "== stage done: $1 ($((now - stage_start)) s)"
  stage_start=$now
}

packages=(
  g++ cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  nlohmann-json3-dev libpugixml-dev libzip-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libfftw3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libltc-dev
  ffmpeg libxml2-utils mediainfo openssl ca-certificates
  fonts-dejavu-core fonts-liberation fontconfig xvfb xauth
  librsvg2-bin desktop-file-utils appstream man-db groff-base
  dpkg-dev file
)
if [ "$mode" = test ]; then
  # the package test (tests/package) installs the .deb into a Debian 12 root it makes;
  # strace records which files the tests run and open, for the check that this list
  # holds every package they need (tests/setup/package_check.sh)
  packages+=(debootstrap debian-archive-keyring strace)
fi
if [ "$mode" = hardening ]; then
  # clang with its sanitizer and libFuzzer runtimes; llvm for llvm-symbolizer (readable reports)
  packages+=(clang libclang-rt-dev llvm python3)
fi

if ((list_only)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

jobs="$(nproc 2>/dev/null || echo 2)"
# The compiler cache keys on paths relative to the clone, so a fresh clone in another
# folder on the same machine reuses what an earlier build compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# with debug information ccache would also key on the build folder itself
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
stage_done "packages"

if [ "$mode" = hardening ]; then
  hbuild="${KESTRUNE_HARDEN_DIR:-$here/build-harden}"
  # -O1 with line tables: sanitizer reports name file and line, at a fraction of the
  # compile time of full debug information; assertions stay on.
  cmake -S "$here" -B "$hbuild" -G Ninja -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" -DCMAKE_CXX_COMPILER=clang++ \
    -DKESTRUNE_BUILD_GUI=OFF -DKESTRUNE_BUILD_TESTS=ON -DKESTRUNE_BUILD_BENCH=OFF \
    -DKESTRUNE_BUILD_FUZZ=ON -DKESTRUNE_WERROR=ON >/dev/null
  cmake --build "$hbuild" -j "$jobs" --target kestrune-cli core_tests fuzzers
  stage_done "build without the GUI (clang, ASan+UBSan, warnings as errors)"
  export QT_QPA_PLATFORM=offscreen
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/tests/lsan.supp:print_suppressions=0}"
  # the random-stop test tries a few hundred stop points here (a minute or two)
  export KESTRUNE_STRESS_ROUNDS="${KESTRUNE_STRESS_ROUNDS:-300}"
  ctest --test-dir "$hbuild" -L core --output-on-failure -j "$jobs" --timeout 900
  stage_done "core tests under ASan+UBSan"
  # A fixed seed keeps the CI run repeatable; longer runs: fuzz/run_all.sh 600
  KESTRUNE_FUZZ_BUILD="$hbuild" KESTRUNE_FUZZ_ARGS="${KESTRUNE_FUZZ_ARGS:--seed=1}" \
    KESTRUNE_FUZZ_PARALLEL="$jobs" bash "$here/fuzz/run_all.sh" 30
  stage_done "fuzz targets, 30 s each, $jobs at a time"
  exit 0
fi

if [ ! -f "$build/build.ninja" ]; then
  # line tables and function names only (-g1): backtraces stay readable, and a heavy
  # test file compiles in a fifth less time than with full debug information
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
fi
if [ "$mode" = test ]; then
  # the tests are run on a build where warnings in our own code are errors
  cmake -S "$here" -B "$build" -DKESTRUNE_WERROR=ON >/dev/null
fi
# Each stage builds what it needs: the program for run, everything but the benchmarks
# for build, and for test the benchmarks too, so they keep compiling (they are not run;
# build/bin/<name>_bench runs one).
if [ "$mode" = run ]; then
  cmake --build "$build" -j "$jobs" --target kestrune kestrune-cli
elif [ "$mode" = test ]; then
  cmake --build "$build" -j "$jobs" --target all benchmarks
else
  cmake --build "$build" -j "$jobs"
fi
stage_done "build"

case "$mode" in
  run)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "== no display found: starting Kestrune on a virtual X display (xvfb-run)"
      exec xvfb-run -a "$build/bin/kestrune"
    fi
    exec "$build/bin/kestrune"
    ;;
  test)
    export QT_QPA_PLATFORM=offscreen
    # strace notes each file the tests run or open (stopping only at those calls), so
    # that the check after them can tell whether this script installs all they need
    trace="$build/test-files.trace"
    strace -f -qq --seccomp-bpf -e trace=execve,openat,open -e status=successful -o "$trace" \
      ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
    stage_done "tests"
    bash "$here/tests/setup/package_check.sh" "$build" "$trace"
    rm -f "$trace"
    stage_done "package check"
    ;;
esac
