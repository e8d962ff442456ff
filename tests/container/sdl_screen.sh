#!/usr/bin/env bash
# The desktop window example under Xvfb: its window, captured by xwd once
# every value a worker thread posted is shown, equals kivhost's snapshot of
# the same screen (tests/container/sdl_screen.kiv with the same feed).
# Usage: sdl_screen.sh EXAMPLE KIVHOST MODULE XWDPNG PNGDIFF [OUT.png]
#   OUT.png: where the screenshot is kept (docs/embedding-sdl.png)
set -euo pipefail
example=$(realpath "$1") kivhost=$(realpath "$2") module=$(realpath "$3") xwdpng=$(realpath "$4")
pngdiff=$(realpath "$5") keep=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A private X server on a display it picks itself.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -1 "$work/display")

# The example: no registry (it loads the module into itself). X's and
# SDL's own allocations are no leaks of ours.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 SDL_VIDEODRIVER=x11 KIV_REGISTRY=$work/never \
  "$example" --ready "$work/ready" --exit-after 20000 > "$work/example.out" 2>&1 &
example_pid=$!
pids+=($example_pid)
for _ in $(seq 200); do [ -e "$work/ready" ] && break; sleep 0.05; done
[ -e "$work/ready" ] || { echo "the example never showed its values" >&2; cat "$work/example.out" >&2; exit 1; }
sleep 0.2  # the frame after the last value reaches the X server
xwd -name KivControl -nobdrs -silent > "$work/window.xwd"
"$xwdpng" "$work/window.xwd" "$work/window.png"
[ ! -e "$work/never" ] || { echo "the example wrote a registry" >&2; exit 1; }

# The same screen through kivhost.
export KIV_REGISTRY=$work/registry
"$kivhost" --module "$module" register > /dev/null
{
  cat "$here/sdl_screen.kiv"
  awk 'BEGIN { for (i = 1; i <= 120; i++) { v = (i * 3) % 80 - 40; if (v < 0) v = -v; v += 30;
         printf "set trend Pen1Value %d\nset trend Clock %d\nset bar Value1 %d\nset readout Value1 %.17g\nset indicator Indicator1Activated %d\n",
                v, i, v, v / 10, (i % 2 == 0) ? 1 : 0 } }'
  echo "snapshot $work/snapshot.png"
} | (cd "$work" && "$kivhost" run - > "$work/kivhost.out")
! grep -q "failed" "$work/kivhost.out" || { echo "kivhost refused a line:" >&2; cat "$work/kivhost.out" >&2; exit 1; }
[ -s "$work/snapshot.png" ] || { echo "kivhost wrote no snapshot" >&2; cat "$work/kivhost.out" >&2; exit 1; }
[ -z "$keep" ] || cp "$work/window.png" "$keep"
[ -z "${KIV_KEEP_SNAPSHOT:-}" ] || cp "$work/snapshot.png" "$KIV_KEEP_SNAPSHOT"
"$pngdiff" "$work/snapshot.png" "$work/window.png"
echo "the SDL window equals kivhost's snapshot"
