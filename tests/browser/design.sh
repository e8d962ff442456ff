#!/usr/bin/env bash
# The designer's browser test: kivhost serve --design in the system's
# chromium, headless, driven through playwright-core.
# Usage: design.sh KIVHOST [SCREENSHOT.png]
#   Needs `npm ci` done in tests/browser (scripts/test.sh does it).
set -euo pipefail
shots=${2:+$(realpath -m "$2")}
source "$(dirname "$0")/setup.sh" "$1"
exec node design.test.mjs "$kivhost" "$work" ${shots:+"$shots"}
