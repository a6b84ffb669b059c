#!/usr/bin/env bash
# Kestrune set-up: installs the Debian packages that are missing, builds, and
# then either starts the application (run) or runs every test (test).
#
#   bash scripts/setup.sh run     install, build, start Kestrune
#   bash scripts/setup.sh test    install, build, run the whole test suite
#   bash scripts/setup.sh build   install and build only
#
# Works as root or as a user with sudo, without questions. The build goes to
# ./build (override with KESTRUNE_BUILD_DIR); a second run only rebuilds what changed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRUNE_BUILD_DIR:-$here/build}"
mode="${1:-build}"

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  nlohmann-json3-dev libpugixml-dev libzip-dev
  libgtest-dev libgmock-dev libbenchmark-dev libltc-dev
  ffmpeg libxml2-utils mediainfo openssl ca-certificates
  fonts-liberation fontconfig xvfb xauth
)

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

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
jobs="$(nproc 2>/dev/null || echo 2)"
# Each stage builds what it needs: the program for run, everything but the benchmarks
# for test and build (benchmarks: cmake --build build --target benchmarks).
if [ "$mode" = run ]; then
  cmake --build "$build" -j "$jobs" --target kestrune kestrune-cli
else
  cmake --build "$build" -j "$jobs"
fi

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
    exec ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
    ;;
  build) ;;
  *)
    echo "usage: $0 run|test|build" >&2
    exit 2
    ;;
esac
