#!/usr/bin/env bash
# Writes the property reference (docs/properties.md) from the built module:
# registers it in a private registry and runs `kivhost properties`.
# Usage: scripts/properties.sh [KIVHOST MODULE]   (default: build/bin/...)
#   bash scripts/properties.sh > docs/properties.md
set -euo pipefail
cd "$(dirname "$0")/.."
kivhost=${1:-build/bin/kivhost}
module=${2:-build/bin/KivControl.so}
registry=$(mktemp)
trap 'rm -f "$registry"' EXIT
KIV_REGISTRY=$registry "$kivhost" --module "$module" register > /dev/null
KIV_REGISTRY=$registry "$kivhost" properties
