#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that the set-up script installs every Debian package the build and the tests
# use, so that the README's commands work on a fresh Debian 12 machine and not only on
# one where earlier work left packages behind.
#
#   package_check.sh BUILD_DIR [TRACE_FILE]
#
# What counts as used:
#   - the libraries every program and library of the build loads (ldd);
#   - the headers and CMake files the build read, the libraries it linked and the
#     programs CMake found (the build's dependency log, build.ninja, CMakeCache.txt);
#   - with TRACE_FILE (strace -e trace=execve,openat output of the whole test run, as
#     scripts/setup.sh test records it), every program the tests ran and every shared
#     object they loaded. Configuration and data files are left out: programs read many of
#     them only because they are there (icon themes, apt's configuration, every font of a
#     folder), and their absence harms nothing. glibc's name-service modules and 32-bit
#     libraries are left out for the same reason;
#   - the font files the manual's pictures are drawn in (tests/ui/fonts.conf), which the
#     pictures test needs and nothing else would show.
# Each such file that a Debian package owns must come from a package of a fresh system
# (Debian's required packages and apt, as debootstrap --variant=minbase installs them) or
# from one the set-up script installs, with all they depend on. KESTRUNE_PACKAGE_LIST
# names a file with the list to check instead of the set-up script's own.
set -euo pipefail
build="$1"
trace="${2:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
[ -n "${KESTRUNE_KEEP_WORK:-}" ] || trap 'rm -rf "$work"' EXIT

if [ -n "${KESTRUNE_PACKAGE_LIST:-}" ]; then
  cp "$KESTRUNE_PACKAGE_LIST" "$work/listed"
else
  bash "$here/scripts/setup.sh" packages test >"$work/listed"
fi

# The packages a fresh machine plus the list brings: the list, the required and essential
# packages and apt, and everything they depend on (Depends, Pre-Depends), an alternative
# being taken as apt takes it: one already chosen, else the first one installed here.
dpkg-query -W -f='${Package}\t${Priority}\t${Essential}\t${Provides}\t${Pre-Depends}, ${Depends}\n' >"$work/db"
awk -F'\t' '
  function bare(name) { sub(/^[ \t]+/, "", name); sub(/[ \t(:].*$/, "", name); return name }
  function installedAs(name) { return (name in have) ? name : ((name in provider) ? provider[name] : "") }
  function add(name) { if (name != "" && !(name in chosen)) { chosen[name] = 1; queue[++tail] = name } }
  NR == FNR { listed[++n] = $1; next }
  {
    have[$1] = 1; deps[$1] = $5
    if ($2 == "required" || $3 == "yes") base[$1] = 1
    k = split($4, provides, ",")
    for (i = 1; i <= k; ++i) { v = bare(provides[i]); if (v != "" && !(v in provider)) provider[v] = $1 }
  }
  END {
    for (i = 1; i <= n; ++i) add(installedAs(listed[i]))
    for (p in base) add(p)
    add("apt")
    for (head = 1; head <= tail; ++head) {
      groups = split(deps[queue[head]], group, ",")
      for (g = 1; g <= groups; ++g) {
        alts = split(group[g], alt, "|")
        pick = ""
        for (a = 1; a <= alts; ++a) { p = installedAs(bare(alt[a])); if (p in chosen) { pick = "done"; break } }
        if (pick == "done") continue
        for (a = 1; a <= alts; ++a) { p = installedAs(bare(alt[a])); if (p != "") { add(p); break } }
      }
    }
    for (p in chosen) print p
  }' "$work/listed" "$work/db" | sort -u >"$work/allowed"

# Every file the build and the tests used, by the paths they used it under.
{
  # libraries loaded by what the build made: the programs and libraries ninja links (not
  # whatever else lies in the build folder, such as the Debian root the package test makes
  # while this check may run beside it)
  if [ -f "$build/build.ninja" ]; then
    ninja -C "$build" -t targets all 2>/dev/null | sed -n 's/^\([^:]*\):.*/\1/p' |
      while IFS= read -r target; do
        f="$build/$target"
        [ -f "$f" ] || continue
        [ "$(head -c 4 "$f" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ] || continue
        ldd "$f" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' || true
      done
  fi
  # headers the compiler read, libraries linked, CMake files read, programs CMake found
  if [ -f "$build/build.ninja" ]; then
    ninja -C "$build" -t deps 2>/dev/null | awk '$1 ~ /^\// { print $1 }'
    tr ' ' '\n' <"$build/build.ninja" | grep -E '^/(usr|lib|bin|sbin|etc)/' | sed 's/[;:,]*$//' || true
  fi
  if [ -f "$build/CMakeCache.txt" ]; then
    # the programs only: a library CMake found but nothing linked stays out
    sed -n 's/^[^#/][^=]*:FILEPATH=\(\/.*\)$/\1/p' "$build/CMakeCache.txt" |
      while IFS= read -r f; do
        case "$f" in *.so | *.so.* | *.a) continue ;; esac
        [ -x "$f" ] && echo "$f"
      done
  fi
  # what the tests ran, and the shared objects they loaded
  if [ -n "$trace" ]; then
    sed -n 's/.*execve("\(\/[^"]*\)".*/\1/p' "$trace"
    sed -n 's/.*\(openat\|open\)(\(AT_FDCWD, \)\{0,1\}"\(\/[^"]*\.so[^"/]*\)".*/\3/p' "$trace" |
      grep -v -E '/libnss_[^/]*$|^/(usr/)?lib(32|x32)/|/ld-linux\.so\.2$' || true
  fi
  # the fonts of the manual's pictures, as their pinned configuration finds them
  for face in "DejaVu Sans" "DejaVu Sans:bold"; do
    FONTCONFIG_FILE="$here/tests/ui/fonts.conf" XDG_CACHE_HOME="$work/cache" fc-match -f '%{file}\n' "$face" 2>/dev/null || true
  done
} | grep -E '^/(usr|lib|lib64|bin|sbin|etc|opt)/' | sort -u >"$work/used"

# Each path with the forms dpkg may know it by: as used, resolved, and with or without
# /usr in front (Debian 12 merges /bin, /sbin and /lib into /usr).
while IFS= read -r path; do
  resolved="$(readlink -f "$path" 2>/dev/null || true)"
  [ -f "${resolved:-$path}" ] || continue # directories and what no longer exists
  for p in "$path" "$resolved"; do
    [ -n "$p" ] || continue
    printf '%s\t%s\n' "$p" "$path"
    case "$p" in
      /usr/bin/* | /usr/sbin/* | /usr/lib/* | /usr/lib64/*) printf '%s\t%s\n' "${p#/usr}" "$path" ;;
      /bin/* | /sbin/* | /lib/* | /lib64/*) printf '%s\t%s\n' "/usr$p" "$path" ;;
    esac
  done
done <"$work/used" | sort -u >"$work/forms"

# Owners of those forms: dpkg's file lists, read once.
awk -F'\t' '
  NR == FNR { usedAs[$1] = usedAs[$1] "\n" $2; next }
  FNR == 1 { pkg = FILENAME; sub(/^.*\//, "", pkg); sub(/\.list$/, "", pkg); sub(/:.*$/, "", pkg) }
  ($0 in usedAs) { n = split(usedAs[$0], paths, "\n"); for (i = 2; i <= n; ++i) print paths[i] "\t" pkg }
' "$work/forms" /var/lib/dpkg/info/*.list | sort -u >"$work/owners"

# A path is fine when any package that owns it comes with the list.
awk -F'\t' '
  NR == FNR { ok[$1] = 1; next }
  { owners[$1] = owners[$1] " " $2; if ($2 in ok) fine[$1] = 1 }
  END { for (p in owners) if (!(p in fine)) print owners[p] "\t" p }
' "$work/allowed" "$work/owners" | sort >"$work/missing"

used=$(wc -l <"$work/used")
owned=$(cut -f1 "$work/owners" | sort -u | wc -l)
if [ -s "$work/missing" ]; then
  echo "scripts/setup.sh does not install every package the build and the tests use:"
  awk -F'\t' '{ sub(/^ /, "", $1); if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 }; files[$1] = files[$1] (count[$1]++ < 3 ? " " $2 : "") }
    END { for (i = 1; i <= n; ++i) printf "  %s (for%s%s)\n", order[i], files[order[i]], (count[order[i]] > 3 ? " and " (count[order[i]] - 3) " more" : "") }' \
    "$work/missing"
  echo "add them to the package list in scripts/setup.sh"
  exit 1
fi
echo "package check: $owned files of packages in use ($used paths seen), all from the $(wc -l <"$work/allowed") packages the set-up script brings"
