#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds and runs the
# embedding example against it twice: through find_package(KivControl) and
# through pkg-config. Each run must write the same PNG; the installed
# kivhost registers the installed module in a private registry first.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR [EXTRA_CXX_FLAGS]
set -euo pipefail
build=$1
source=$2
flags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
export KIV_REGISTRY=$work/registry

"$prefix/bin/kivhost" register > "$work/register.out"
grep -q "^0x00000000" "$work/register.out"
module=$(realpath "$prefix"/lib*/kivcontrol/KivControl.so)
grep -qF "@=\"$module\"" "$KIV_REGISTRY" || { echo "the registry does not name $module" >&2; exit 1; }
for header in container/holder.h platform/com/com.h platform/gdi/gdi.h; do
  [ -f "$prefix/include/kivcontrol/$header" ] || { echo "$header is not installed" >&2; exit 1; }
done
if find "$prefix/include" -name '*_p.h' | grep -q .; then
  echo "a private header is installed" >&2
  exit 1
fi

cmake -S "$source/examples/embed" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > "$work/configure.log"
cmake --build "$work/cmake-build" > "$work/build.log"
"$work/cmake-build/embed_bargraph" "$work/cmake.png"

pc=$(find "$prefix" -name kivcontrol.pc)
export PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046,SC2086
c++ $flags "$source/examples/embed/main.cpp" -o "$work/embed-pc" $(pkg-config --cflags --libs kivcontrol)
"$work/embed-pc" "$work/pc.png"

head -c 8 "$work/cmake.png" | od -An -tx1 | grep -q "89 50 4e 47 0d 0a 1a 0a" || { echo "no PNG written" >&2; exit 1; }
cmp "$work/cmake.png" "$work/pc.png"
echo "installed, registered, and the example built and ran both ways"
