#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks of an installed Kestrune (see CMakeLists.txt beside this file):
#
#   install_test.sh tree     PREFIX BUILD   APP_ID   install BUILD into a fresh PREFIX, check the files
#   install_test.sh programs PREFIX VERSION APP_ID   run the installed programs
#   install_test.sh metadata PREFIX VERSION APP_ID   validate the desktop entry, AppStream data, man pages
#
# Exit status 0 when every check passed, 1 when one failed, 77 when a program the
# metadata checks need is missing.
set -uo pipefail

mode="${1:?mode}"
prefix="${2:?prefix}"
arg="${3:?build folder or version}"
app_id="${4:?application id}"
case "$prefix" in
  /*) ;;
  *) prefix="$PWD/$prefix" ;; # the programs are run from /
esac

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
finish() {
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

# Width and height of a PNG file, from its IHDR chunk: "W H".
png_size() {
  local b
  read -r -a b < <(od -An -v -tu1 -j16 -N8 "$1")
  ((${#b[@]} == 8)) || return 1
  echo "$(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3])) $(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]))"
}

icon_sizes=(16 32 48 64 128 256)

check_tree() {
  local build="$arg" marker="$prefix/.made-by-install-test"
  # a fresh prefix each run; a folder this test did not make is never emptied
  if [ -e "$prefix" ]; then
    if [ ! -e "$marker" ]; then
      echo "FAIL: $prefix exists and was not made by this test: not removed" >&2
      exit 1
    fi
    rm -rf "$prefix"
  fi
  mkdir -p "$prefix" && touch "$marker"
  if ! "${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
    cat "$prefix.log" >&2
    fail "cmake --install $build --prefix $prefix"
    finish
  fi
  local f
  for f in bin/kestrune bin/kestrune-cli; do
    [ -x "$prefix/$f" ] || fail "$f is not installed as a program"
  done
  for f in style.css themes/dark.json courbd.ttf courbd-LICENSE.txt manual.pdf; do
    [ -s "$prefix/share/kestrune/resources/$f" ] || fail "resource $f is not installed"
  done
  for f in "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml" \
    "share/icons/hicolor/scalable/apps/$app_id.svg" share/man/man1/kestrune.1 share/man/man1/kestrune-cli.1; do
    [ -s "$prefix/$f" ] || fail "$f is not installed"
  done
  local size png got
  for size in "${icon_sizes[@]}"; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    if [ ! -s "$png" ]; then
      fail "the ${size}x${size} icon is not installed"
      continue
    fi
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG file"
    got="$(png_size "$png")"
    [ "$got" = "$size $size" ] || fail "$png is ${got/ /x} pixels, not ${size}x${size}"
  done
  # nothing of the build tree or of the build tools comes along
  for f in manualpdf resources tests; do
    [ ! -e "$prefix/bin/$f" ] || fail "bin/$f is installed"
  done
  finish
}

# Runs a program as a user would, from / and with no display: stdout to $out, stderr to
# $err (files in $scratch), the exit status in $status.
run() {
  out="$scratch/stdout" err="$scratch/stderr"
  (cd / && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u KESTRUNE_RESOURCES "$@" >"$out" 2>"$err")
  status=$?
}
expect() { # expect STATUS DESCRIPTION: the last run() ended with STATUS
  if [ "$status" != "$1" ]; then
    fail "$2: exit status $status, not $1; stderr: $(head -c 400 "$err")"
  fi
}

check_programs() {
  local version="$arg" gui="$prefix/bin/kestrune" cli="$prefix/bin/kestrune-cli"
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT

  run "$cli" --version
  expect 0 "kestrune-cli --version"
  [ "$(cat "$out")" = "kestrune-cli $version" ] || fail "kestrune-cli --version printed \"$(cat "$out")\""

  run "$gui" --version
  expect 0 "kestrune --version"
  [ "$(cat "$out")" = "kestrune $version" ] || fail "kestrune --version printed \"$(cat "$out")\""
  [ ! -s "$err" ] || fail "kestrune --version wrote to stderr: $(head -c 400 "$err")"

  run "$gui" --help
  expect 0 "kestrune --help"
  grep -q '^Usage: kestrune ' "$out" || fail "kestrune --help prints no usage line"
  grep -q -- '--version' "$out" || fail "kestrune --help does not name --version"
  [ ! -s "$err" ] || fail "kestrune --help wrote to stderr: $(head -c 400 "$err")"

  # -h wins wherever it stands; a Qt option and its value are left to Qt
  run "$gui" -style Fusion -h
  expect 0 "kestrune -style Fusion -h"
  grep -q '^Usage: kestrune ' "$out" || fail "kestrune -style Fusion -h prints no usage line"

  local bad
  for bad in --no-such-option -x --platform "clip.mov" "-"; do
    run "$gui" "$bad"
    expect 2 "kestrune $bad"
    [ ! -s "$out" ] || fail "kestrune $bad wrote to stdout"
    grep -q '^kestrune: ' "$err" || fail "kestrune $bad: no error on stderr"
  done
  run "$gui" --no-such-option
  grep -q 'unknown option "--no-such-option"' "$err" || fail "kestrune names no unknown option: $(cat "$err")"

  # The resources: a render with burnt-in timecode needs the installed font, and the check
  # for it comes before any clip is read. Found, the command goes on and stops for want
  # of LTC clips; a copy of the program with no resources beside it does not find it.
  run "$cli" sync --render "$scratch/out" --burnin
  if grep -q 'courbd.ttf' "$err" || ! grep -q 'no LTC clips' "$err"; then
    fail "the installed kestrune-cli does not find its installed resources: $(cat "$err")"
  fi
  mkdir -p "$scratch/elsewhere/bin"
  cp "$cli" "$scratch/elsewhere/bin/"
  run "$scratch/elsewhere/bin/kestrune-cli" sync --render "$scratch/out" --burnin
  grep -q 'courbd.ttf is not found' "$err" || fail "a kestrune-cli without resources finds a font: $(cat "$err")"
  finish
}

check_metadata() {
  local version="$arg" tool
  for tool in desktop-file-validate appstreamcli man groff; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"
      exit 77
    fi
  done
  local desktop="$prefix/share/applications/$app_id.desktop"
  local metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
  local report

  # it exits 0 on warnings: those fail here too (hints do not)
  if ! report="$(desktop-file-validate "$desktop" 2>&1)" || grep -Eq 'error|warning' <<<"$report"; then
    fail "desktop-file-validate: $report"
  fi
  grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry does not name the icon $app_id"
  grep -qx "Exec=kestrune" "$desktop" || fail "the desktop entry does not start kestrune"

  report="$(appstreamcli validate --no-net --strict "$metainfo" 2>&1)" || fail "appstreamcli validate: $report"
  grep -q "<id>$app_id</id>" "$metainfo" || fail "the AppStream id is not $app_id"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the AppStream data does not launch $app_id.desktop"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "the AppStream data has no release $version"

  local page name section
  for name in kestrune kestrune-cli; do
    page="$prefix/share/man/man1/$name.1"
    report="$(groff -ww -man -z "$page" 2>&1)"
    [ -z "$report" ] || fail "groff warns about $name.1: $report"
    report="$(LC_ALL=C.UTF-8 MANWIDTH=80 MAN_DISABLE_SECCOMP=1 man -l "$page" 2>&1)" || fail "man -l $name.1 failed: $report"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "SEE ALSO"; do
      grep -qx "$section" <<<"$report" || fail "$name.1 has no section $section"
    done
    grep -Eq "^ +$name +- " <<<"$report" || fail "$name.1 has no NAME line"
    grep -q "Kestrune $version" <<<"$report" || fail "$name.1 does not show version $version"
    if grep -Eq '@[A-Z_]+@' "$page"; then fail "$name.1 has a variable CMake left: $(grep -Eo '@[A-Z_]+@' "$page" | head -1)"; fi
  done
  finish
}

case "$mode" in
  tree) check_tree ;;
  programs) check_programs ;;
  metadata) check_metadata ;;
  *)
    echo "usage: $0 tree|programs|metadata PREFIX BUILD|VERSION APP_ID" >&2
    exit 2
    ;;
esac
