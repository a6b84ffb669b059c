#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The manual's pictures: the screenshot script makes them from this build and compares
# each with docs/images; the manual must show exactly the pictures the script makes.
#   manual_pictures_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
bash "$source_dir/scripts/screenshots.sh" "$work" --compare "$source_dir/docs/images"

made="$(cd "$work" && ls -1 ./*.png | sed 's|^\./||' | sort)"
shown="$(grep -o 'images/[A-Za-z0-9_.-]*\.png' "$source_dir/docs/manual.md" | sed 's|^images/||' | sort -u)"
if [ "$made" != "$shown" ]; then
  echo "the manual shows:"; echo "$shown"
  echo "the script makes:"; echo "$made"
  exit 1
fi
committed="$(cd "$source_dir/docs/images" && ls -1 ./*.png | sed 's|^\./||' | sort)"
if [ "$made" != "$committed" ]; then
  echo "docs/images holds pictures the script does not make:"; echo "$committed"
  exit 1
fi
echo "manual pictures: $(echo "$made" | wc -l) pictures match the window"
