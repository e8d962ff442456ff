#!/usr/bin/env bash
# The browser test: the demo screen served by kivhost and shown by the
# system's chromium, headless, driven through playwright-core.
# Usage: run.sh KIVHOST [SCREENSHOT.png]
#   Needs `npm ci` done in tests/browser (scripts/test.sh does it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kivhost=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_REGISTRY="$work/registry"
"$kivhost" register >/dev/null
sed '/^snapshot /d' "$here/../../examples/demo.kiv" >"$work/demo.kiv"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
cd "$here"
exec node screen.test.mjs "$kivhost" "$work/demo.kiv" ${2:+"$(realpath -m "$2")"}
