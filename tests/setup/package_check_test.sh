#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The package check: the set-up script's list covers what this build uses, and a list
# that lacks a package the tests use (the fonts the manual's pictures are drawn in, a
# program they run) fails, naming the package and the file.
#   package_check_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$1"
build="$2"
check="$source_dir/tests/setup/package_check.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

bash "$check" "$build"

# A fresh machine given a list without DejaVu and mediainfo: fontconfig's need of a font
# is met by Liberation there, so the pictures' font would be missing; and mediainfo, run
# by the tests, would be missing with its library.
bash "$source_dir/scripts/setup.sh" packages test | grep -vx -e fonts-dejavu-core -e mediainfo >"$work/list"
cat >"$work/trace" <<'TRACE'
4242 execve("/usr/bin/mediainfo", ["mediainfo", "clip.mov"], 0x7ffd /* 30 vars */) = 0
4242 openat(AT_FDCWD, "/lib/x86_64-linux-gnu/libmediainfo.so.0", O_RDONLY|O_CLOEXEC) = 3
4243 openat(AT_FDCWD, "/usr/share/icons/Adwaita/cursors/left_ptr", O_RDONLY) = 12
4243 openat(AT_FDCWD, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", O_RDONLY) = 13
TRACE
mkdir "$work/build"
if KESTRUNE_PACKAGE_LIST="$work/list" bash "$check" "$work/build" "$work/trace" >"$work/out"; then
  echo "the check passed a list without fonts-dejavu-core and mediainfo:"; cat "$work/out"
  exit 1
fi
cat "$work/out"
for expected in "mediainfo (for /usr/bin/mediainfo)" "libmediainfo0v5 (for /lib/x86_64-linux-gnu/libmediainfo.so.0)" \
  "fonts-dejavu-core (for /usr/share/fonts/truetype/dejavu/DejaVuSans"; do
  grep -qF "  $expected" "$work/out" || { echo "not named: $expected"; exit 1; }
done
# data files a program opens because they are there (a cursor theme, a font of the folder
# that is scanned) are not a need
if grep -q -e liberation -e Adwaita -e DejaVuSerif "$work/out"; then
  echo "a file opened only because it was there is named as a need"; exit 1
fi
echo "package check: a missing package is named with the file that needs it"
