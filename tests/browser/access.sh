#!/usr/bin/env bash
# The browser test of users and roles: the demo screen served with
# --users, an operator and a viewer logging in through the login page in
# the system's chromium, headless, driven through playwright-core.
# Usage: access.sh KIVHOST
#   Needs `npm ci` done in tests/browser (scripts/test.sh does it).
set -euo pipefail
source "$(dirname "$0")/setup.sh" "$1"
sed '/^snapshot /d' "$here/../../examples/demo.kiv" >"$work/demo.kiv"
printf 'olga-pw\n' | "$kivhost" user add olga --role operator --users "$work/users"
printf 'vera-pw\n' | "$kivhost" user add vera --role viewer --users "$work/users"
exec node access.test.mjs "$kivhost" "$work/demo.kiv" "$work/users"
