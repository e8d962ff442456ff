#!/usr/bin/env bash
# The designer's browser test: kivhost serve --design in the system's
# chromium, headless, driven through playwright-core.
# Usage: design.sh KIVHOST [SCREENSHOT.png]
#   Needs `npm ci` done in tests/browser (scripts/test.sh does it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kivhost=$(realpath "$1")
shots=${2:+$(realpath -m "$2")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_REGISTRY="$work/registry"
"$kivhost" register >/dev/null
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
cd "$here"
exec node design.test.mjs "$kivhost" "$work" ${shots:+"$shots"}
