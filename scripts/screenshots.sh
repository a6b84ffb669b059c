#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the pictures of the main window that the manual shows (docs/images/*.png): a
# small shoot is generated, taken in, scanned, arranged and rendered through the window's
# own controls. Needs a build (bash scripts/setup.sh build); uses Xvfb when it is
# installed, for the look of a real desktop, else Qt's offscreen platform.
#
#   bash scripts/screenshots.sh [OUTPUT_FOLDER [--compare REFERENCE_FOLDER]]
#
# The test suite runs it with --compare docs/images (KESTRUNE_SHOTS_PROGRAM naming the
# program it built), so the manual's pictures cannot fall behind the window.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRUNE_BUILD_DIR:-$here/build}"
out="${1:-$here/docs/images}"
shift || true
shots="${KESTRUNE_SHOTS_PROGRAM:-}"
if [ -z "$shots" ]; then
  cmake --build "$build" --target window_shots >/dev/null
  shots="$(find "$build" -name window_shots -type f -perm -u+x | head -n 1)"
fi
mkdir -p "$out"
if command -v xvfb-run >/dev/null; then
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1400x900x24" "$shots" "$out" "$@"
else
  QT_QPA_PLATFORM=offscreen "$shots" "$out" "$@"
fi
