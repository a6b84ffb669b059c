#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Kestrune Debian package into a fresh Debian 12 (bookworm) root and uses it
# there, as a user of a new machine would:
#   - the package's fields and file list (no test programs, stripped binaries, Depends);
#   - a minbase root made by debootstrap once and kept as CACHE_DIR/bookworm-minbase.tar
#     (delete it to start over), unpacked anew for every run;
#   - packages apt fetched for the root kept in CACHE_DIR/archives for the next run;
#   - apt-get install of the .deb there, apt resolving its Depends (the host's downloaded
#     packages are offered to it first, so little is fetched);
#   - kestrune-cli --version, kestrune-cli sync of a shoot made on the host, with
#     timelines, and kestrune --version without a display;
#   - apt-get remove --purge, after which no file of the package may be left.
#
#   install_test.sh DEB_DIR VERSION SHOOT_TOOL CACHE_DIR WORK_DIR
#
# Exit status 77 (skipped) when this machine cannot make or enter such a root: not root,
# no debootstrap or chroot, /proc cannot be mounted in it. /proc is unmounted on every way
# out; a mount left by a killed run is undone by the next one.
set -euo pipefail

if [ "$#" -ne 5 ]; then
  echo "usage: $0 DEB_DIR VERSION SHOOT_TOOL CACHE_DIR WORK_DIR" >&2
  exit 2
fi
deb_dir=$1
version=$2
shoot_tool=$3
cache_dir=$4
work=$5
mirror=http://deb.debian.org/debian
security_mirror=http://deb.debian.org/debian-security
PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"

started=$SECONDS
step() { printf '== %s (%d s)\n' "$*" "$((SECONDS - started))"; }
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}
skip() {
  printf 'SKIP: %s\n' "$*"
  exit 77
}
# the last lines of a log, on a failure
show_log() { tail -n 40 "$1" | sed 's/^/  | /' >&2; }

# Unmounts everything mounted at or below $1, deepest first.
unmount_under() {
  local dir mp
  [ -d "$1" ] || return 0
  dir=$(realpath "$1")
  while IFS= read -r mp; do
    umount "$mp" 2>/dev/null || umount -l "$mp"
  done < <(awk -v d="$dir" '$2 == d || index($2, d "/") == 1 { print $2 }' /proc/self/mounts | sort -r)
}
# Removes a root folder that nothing is mounted in any more (rm stays on its file system).
remove_root() {
  unmount_under "$1"
  rm -rf --one-file-system "$1"
}

mounted=()
cleanup() {
  local status=$? m
  for m in "${mounted[@]}"; do
    unmount_under "$m" || true
  done
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a command in the root $root with a clean environment (no display).
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
mount_proc() {
  mount -t proc proc "$1/proc" || skip "cannot mount /proc in $1 (not allowed in this container?)"
  mounted+=("$1/proc")
}

# --- the package itself -------------------------------------------------------------
shopt -s nullglob
debs=("$deb_dir"/kestrune_"$version"_*.deb)
shopt -u nullglob
[ "${#debs[@]}" -eq 1 ] || fail "expected one kestrune_${version}_*.deb in $deb_dir, found ${#debs[@]}"
deb=${debs[0]}
echo "package: $deb"
[ "$(dpkg-deb -f "$deb" Package)" = kestrune ] || fail "Package is not kestrune"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is $(dpkg-deb -f "$deb" Version), not $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -Eq '(^|, )ffmpeg($|[ ,])' <<<"$depends" || fail "ffmpeg is not among the Depends"
# dpkg-shlibdeps names the libraries the programs link against
for lib in libqt6core6 libqt6widgets6 libavformat59 libc6; do
  grep -q "$lib" <<<"$depends" || fail "$lib is not among the Depends: did dpkg-shlibdeps run?"
done

mapfile -t entries < <(dpkg-deb --fsys-tarfile "$deb" | tar -t)
files=()
for e in "${entries[@]}"; do
  case "$e" in
    */) ;;
    ./usr/*) files+=("${e#.}") ;;
    *) fail "$e lies outside /usr" ;;
  esac
done
programs=()
for f in "${files[@]}"; do
  case "$f" in
    /usr/bin/*) programs+=("$f") ;;
  esac
  case "${f##*/}" in
    *test* | *bench* | *fuzz* | window_shots* | manualpdf* | package_shoot*)
      fail "$f is a test or build tool: it has no place in the package"
      ;;
  esac
done
[ "${programs[*]}" = "/usr/bin/kestrune /usr/bin/kestrune-cli" ] ||
  fail "the programs in the package are '${programs[*]}', expected /usr/bin/kestrune and /usr/bin/kestrune-cli"
printf '%s files, %s KiB installed\n' "${#files[@]}" "$(dpkg-deb -f "$deb" Installed-Size)"

mkdir -p "$work"
unpacked=$work/unpacked
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
for p in "${programs[@]}"; do
  if readelf -S --wide "$unpacked$p" | grep -Eq '\.(symtab|debug_[a-z]+)[[:space:]]'; then
    fail "$p is not stripped"
  fi
done
rm -rf "$unpacked"
step "package checked"

# --- can this machine make a root? ---------------------------------------------------
[ "$(id -u)" -eq 0 ] || skip "not root: making and entering a Debian root needs root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (apt-get install debootstrap)"
command -v chroot >/dev/null || skip "chroot is not available"

# the shoot, made on the host (FFmpeg and libltc are test tools, not in the root)
shoot=$work/shoot
rm -rf "$shoot"
"$shoot_tool" make "$shoot" || fail "could not make the shoot"
step "shoot made"

# --- the base root, made once --------------------------------------------------------
base_tar=$cache_dir/bookworm-minbase.tar
if [ ! -f "$base_tar" ]; then
  step "making the Debian 12 minbase root with debootstrap (kept in $base_tar)"
  mkdir -p "$cache_dir"
  root=$cache_dir/bootstrap
  remove_root "$root"
  log=$cache_dir/debootstrap.log
  if ! debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1; then
    show_log "$log"
    fail "debootstrap failed (log: $log)"
  fi
  cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security_mirror bookworm-security main
EOF
  # no translated descriptions: nothing here reads them
  echo 'Acquire::Languages "none";' >"$root/etc/apt/apt.conf.d/90no-translations"
  # the package lists go into the tarball too: a later update fetches only what changed
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  mount_proc "$root"
  log=$cache_dir/apt-update.log
  if ! in_root apt-get update -q >"$log" 2>&1; then
    show_log "$log"
    fail "apt-get update in the new root failed"
  fi
  # the packages debootstrap downloaded are installed: out of the tarball with them
  in_root apt-get clean
  unmount_under "$root"
  tar -C "$root" --numeric-owner -cf "$base_tar.part" .
  mv "$base_tar.part" "$base_tar"
  remove_root "$root"
  step "base root made"
fi

# --- a fresh root for this run -------------------------------------------------------
root=$work/root
remove_root "$root"
mkdir -p "$root"
tar -C "$root" --numeric-owner -xf "$base_tar"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# no service starts inside the root
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
# dpkg need not sync every file it unpacks to disk: the root is thrown away
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/90unsafe-io"
# The packages this machine downloaded already, and those an earlier run fetched for the
# root (CACHE_DIR/archives), as hard links where possible: apt takes those of the version
# it wants instead of fetching them.
offer_packages() {
  [ -d "$1" ] || return 0
  find "$1" -maxdepth 1 -name '*.deb' -type f -exec cp -l -n -t "$root/var/cache/apt/archives" {} + 2>/dev/null ||
    find "$1" -maxdepth 1 -name '*.deb' -type f -exec cp -n -t "$root/var/cache/apt/archives" {} +
}
offer_packages /var/cache/apt/archives
offer_packages "$cache_dir/archives"
cp "$deb" "$root/tmp/"
mount_proc "$root"
step "root unpacked"

log=$work/apt.log
if ! in_root apt-get update -q >"$log" 2>&1; then
  show_log "$log"
  fail "apt-get update in the root failed"
fi
step "apt-get update"
if ! in_root apt-get install -y -q --no-install-recommends "/tmp/${deb##*/}" >"$log" 2>&1; then
  show_log "$log"
  fail "apt-get install of the package failed"
fi
grep -E '^(Need to get|[0-9]+ upgraded)' "$log" || true
# what apt had to fetch is kept for the next run (a file linked from elsewhere has links > 1)
mkdir -p "$cache_dir/archives"
find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -type f -links 1 \
  -exec cp -l -n -t "$cache_dir/archives" {} + 2>/dev/null ||
  find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -type f -links 1 \
    -exec cp -n -t "$cache_dir/archives" {} +
step "package installed"
for f in "${files[@]}"; do
  [ -e "$root$f" ] || fail "$f of the package is not in the root after the install"
done

# --- the programs in the root --------------------------------------------------------
got=$(timeout 60 chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root kestrune-cli --version) ||
  fail "kestrune-cli --version failed"
[ "$got" = "kestrune-cli $version" ] || fail "kestrune-cli --version printed '$got', expected 'kestrune-cli $version'"
echo "$got"

cp -a "$shoot" "$root/shoot"
mkdir -p "$root/shoot/out"
if ! timeout 600 chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root \
  kestrune-cli sync --ltc /shoot/A --slaves /shoot/B --xml /shoot/out/day.xml \
  >"$work/sync.json" 2>"$work/sync.err"; then
  show_log "$work/sync.err"
  fail "kestrune-cli sync failed in the root"
fi
"$shoot_tool" check "$work/sync.json" /shoot || {
  show_log "$work/sync.err"
  fail "kestrune-cli sync in the root gave wrong results (JSON: $work/sync.json)"
}
for t in day.xml day.fcpxml; do
  [ -s "$root/shoot/out/$t" ] || fail "sync --xml wrote no /shoot/out/$t"
done
step "kestrune-cli synced the shoot"

# the desktop program answers --version without a display (no DISPLAY, no WAYLAND_DISPLAY)
if ! got=$(timeout 60 chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root kestrune --version 2>&1); then
  printf '%s\n' "$got" | tail -n 20 >&2
  fail "kestrune --version failed without a display"
fi
grep -qF "$version" <<<"$got" || fail "kestrune --version printed '$got', without the version $version"
echo "$got"

# --- removal -------------------------------------------------------------------------
if ! in_root apt-get remove -y -q --purge kestrune >"$log" 2>&1; then
  show_log "$log"
  fail "apt-get remove --purge kestrune failed"
fi
# shellcheck disable=SC2016 # dpkg-query's own format, not a shell expansion
if in_root dpkg-query -W -f='${Status}\n' kestrune 2>/dev/null | grep -q 'ok installed'; then
  fail "dpkg still lists kestrune as installed"
fi
left=()
for f in "${files[@]}"; do
  if [ -e "$root$f" ] || [ -L "$root$f" ]; then left+=("$f"); fi
done
for e in "${entries[@]}"; do
  # folders of the package's own
  case "$e" in
    */kestrune/ | */kestrune/*/) [ ! -d "$root${e#.}" ] || left+=("${e#.}") ;;
  esac
done
[ "${#left[@]}" -eq 0 ] || fail "left after the purge: ${left[*]}"
step "package purged, none of its ${#files[@]} files left"

unmount_under "$root"
remove_root "$root"
rm -rf "$shoot"
step "done"
