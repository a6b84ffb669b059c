#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the pictures of the main window that the manual shows (docs/images/*.png): a
# small shoot is generated, taken in, scanned, arranged and rendered through the window's
# own controls. Needs a build (bash scripts/setup.sh build) and Xvfb, on which the window
# is drawn as on a real desktop, in the DejaVu fonts alone.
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
# The pictures are always drawn on the same virtual X display, so that they do not depend
# on the desktop the script runs on; the fonts are pinned by the program itself.
if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run is missing (Debian package xvfb; bash scripts/setup.sh build installs it)" >&2
  exit 1
fi
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1400x900x24 -dpi 96" "$shots" "$out" "$@"
