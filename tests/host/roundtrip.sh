#!/usr/bin/env bash
# A screen designed and saved, then run from its file, looks the same.
# Usage: roundtrip.sh KIVHOST MODULE PNGDIFF SCRIPT
#   SCRIPT designs a screen, saves it with `design save screen.kiv` and
#   writes the designer's screen with `snapshot designed.png`. The saved
#   screen.kiv then runs on its own, followed by one snapshot, and the two
#   pictures must be equal pixel for pixel (a difference is kept as
#   SCRIPT's name + .got.png beside it).
set -uo pipefail
kivhost=$(realpath "$1")
module=$(realpath "$2")
pngdiff=$(realpath "$3")
script=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_REGISTRY="$work/registry"
cd "$work"
"$kivhost" --module "$module" register > register.out 2>&1 || { cat register.out >&2; exit 1; }
if ! "$kivhost" run "$script" > design.out 2>&1; then
  echo "designing failed:" >&2
  cat design.out >&2
  exit 1
fi
for f in screen.kiv designed.png; do
  [ -f "$f" ] || { echo "$script wrote no $f" >&2; exit 1; }
done
if ! { cat screen.kiv; echo "snapshot ran.png"; } | "$kivhost" run - > ran.out 2>&1; then
  echo "running the saved screen failed:" >&2
  cat ran.out >&2
  exit 1
fi
if ! "$pngdiff" designed.png ran.png; then
  cp ran.png "${script%.kiv}.got.png"
  echo "the saved screen differs from the designed one; got: ${script%.kiv}.got.png" >&2
  exit 1
fi
