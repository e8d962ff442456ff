#!/usr/bin/env bash
# Renders the example screens with kivhost and compares them with the
# golden pictures in this folder.
# Usage: run_golden.sh KIVHOST MODULE PNGDIFF NAME
#   NAME demo: examples/demo.kiv             -> demo.png
#   NAME trend: examples/trend_demo.kiv      -> trend_demo_line.png, trend_demo_bar.png
#   NAME page: examples/command_page.kiv     -> command_page.png
#   NAME frame: examples/trend_frame.kiv     -> trend_frame.png, trend_frame_pens.png
# A picture that differs is written beside its golden one as NAME.got.png.
# With KIV_GOLDEN_REFRESH=1 the pictures rendered replace the golden ones
# (scripts/refresh-golden.sh); look at them before committing.
set -uo pipefail
kivhost=$(realpath "$1")
module=$(realpath "$2")
pngdiff=$(realpath "$3")
name=$4
golden=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$golden/../../examples" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_REGISTRY="$work/registry"
"$kivhost" --module "$module" register > "$work/register.out" 2>&1 || {
  cat "$work/register.out" >&2
  exit 1
}
cd "$work"
case "$name" in
  demo)
    sed "s|@OUT@|$work/demo.png|g" "$examples/demo.kiv" | "$kivhost" run - > run.out 2>&1
    pictures=(demo.png)
    ;;
  trend)
    cp "$examples/trend_demo.kiv" "$examples/trend_demo.csv" .
    "$kivhost" run trend_demo.kiv > run.out 2>&1
    pictures=(trend_demo_line.png trend_demo_bar.png)
    ;;
  page)
    "$kivhost" run "$examples/command_page.kiv" > run.out 2>&1
    pictures=(command_page.png)
    ;;
  frame)
    cp "$examples/trend_frame.kiv" .
    "$kivhost" run trend_frame.kiv > run.out 2>&1
    pictures=(trend_frame.png trend_frame_pens.png)
    ;;
  *)
    echo "unknown golden picture set: $name" >&2
    exit 2
    ;;
esac || true

fail=0
for picture in "${pictures[@]}"; do
  stem=${picture%.png}
  if [ ! -f "$picture" ]; then
    echo "$picture was not written; kivhost said:" >&2
    cat run.out >&2
    fail=1
    continue
  fi
  if [ "${KIV_GOLDEN_REFRESH:-0}" = 1 ]; then
    cp "$picture" "$golden/$picture"
    echo "refreshed $golden/$picture"
    continue
  fi
  if ! "$pngdiff" "$golden/$picture" "$picture"; then
    cp "$picture" "$golden/$stem.got.png"
    echo "$picture differs from its golden picture; got: $golden/$stem.got.png" >&2
    fail=1
  else
    rm -f "$golden/$stem.got.png"
  fi
done
exit $fail
