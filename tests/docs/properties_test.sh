#!/usr/bin/env bash
# docs/properties.md is what scripts/properties.sh makes from the built module,
# and every row of it says what the values mean.
# Usage: properties_test.sh KIVHOST MODULE SOURCE_DIR
set -euo pipefail
if ! diff -u "$3/docs/properties.md" <(bash "$3/scripts/properties.sh" "$1" "$2"); then
  echo "docs/properties.md is out of date: run bash scripts/properties.sh > docs/properties.md" >&2
  exit 1
fi
# Every property says what its values mean (its help string in the control's table).
if grep -E '^\| [0-9]+ \|' "$3/docs/properties.md" | grep -E '\|[[:space:]]*\|$'; then
  echo "docs/properties.md: the rows above have an empty Values cell" >&2
  exit 1
fi
