#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds and runs the
# embedding examples against it twice, through find_package(KivControl) and
# through pkg-config, with -Wall -Wextra -Werror. Each run must write the
# same PNGs, and none may write a registry (they load the module into
# themselves). Neither build names a C++ standard of its own (the
# compiler's default may be older than the headers need): the imported
# targets and the pkg-config flags bring C++20, a newer -std written after
# the pkg-config flags wins, and an older one meets the headers' own clear
# error. The installed kivhost still registers the installed module in a
# private registry, and the installed headers coexist with X11's, curses'
# and windows-style macros.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR [EXTRA_CXX_FLAGS]
set -euo pipefail
build=$1
source=$2
flags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log"

for header in controls.h container/control.h container/module.h container/holder.h platform/com/com.h \
              platform/gdi/gdi.h; do
  [ -f "$prefix/include/kivcontrol/$header" ] || { echo "$header is not installed" >&2; exit 1; }
done
if find "$prefix/include" -name '*_p.h' | grep -q .; then
  echo "a private header is installed" >&2
  exit 1
fi
bash "$source/tests/container/headers.sh" "${CXX:-c++}" "$prefix/include"

if grep -q CMAKE_CXX_STANDARD "$source/examples/embed/CMakeLists.txt"; then
  echo "the embedding example sets its own C++ standard" >&2
  exit 1
fi
# The examples: no registry anywhere (the variable names a file that must
# never appear, and HOME a folder that must stay empty).
export KIV_REGISTRY=$work/never-written
mkdir "$work/home"
# A compiler launcher in the environment (ccache keeps its cache under HOME)
# is the developer's own, not the embedder's build.
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
strict="-Wall -Wextra -Werror $flags"
HOME=$work/home cmake -S "$source/examples/embed" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$strict" -DCMAKE_EXE_LINKER_FLAGS="$flags" > "$work/configure.log"
cmake --build "$work/cmake-build" > "$work/build.log"
mkdir "$work/cmake" "$work/pc"
HOME=$work/home "$work/cmake-build/embed_bargraph" "$work/cmake/bar.png"
HOME=$work/home "$work/cmake-build/embed_six_tasks" "$work/cmake" > "$work/cmake/out.txt"

pc=$(find "$prefix" -name kivcontrol.pc)
export PKG_CONFIG_PATH=$(dirname "$pc")
for example in main six_tasks; do
  # shellcheck disable=SC2046,SC2086
  c++ $strict "$source/examples/embed/$example.cpp" -o "$work/$example-pc" $(pkg-config --cflags --libs kivcontrol)
done
HOME=$work/home "$work/main-pc" "$work/pc/bar.png"
HOME=$work/home "$work/six_tasks-pc" "$work/pc" > "$work/pc/out.txt"

# A newer standard of the embedder's own, after the pkg-config flags, is the
# one the headers are compiled with.
cat > "$work/newer.cpp" <<'EOF2'
#include <kivcontrol/container/holder.h>
static_assert(__cplusplus > 202002L, "the embedder's newer -std was overridden");
int main() { return 0; }
EOF2
# shellcheck disable=SC2046,SC2086
c++ $flags $(pkg-config --cflags kivcontrol) -std=c++23 -c "$work/newer.cpp" -o "$work/newer.o"
[ "$(pkg-config --variable=cxx_std kivcontrol)" = c++20 ] || { echo "kivcontrol.pc names no cxx_std" >&2; exit 1; }
# An older one fails at once, saying what the headers need.
# shellcheck disable=SC2046,SC2086
if c++ $flags $(pkg-config --cflags kivcontrol) -std=c++17 -c "$work/newer.cpp" -o "$work/older.o" \
     2> "$work/older.log"; then
  echo "the headers compiled as C++17" >&2
  exit 1
fi
grep -q "need C++20 or newer" "$work/older.log" || { echo "no clear error under C++17:" >&2; head -5 "$work/older.log" >&2; exit 1; }

head -c 8 "$work/cmake/bar.png" | od -An -tx1 | grep -q "89 50 4e 47 0d 0a 1a 0a" || { echo "no PNG written" >&2; exit 1; }
for f in bar.png fed.png reloaded.png bar.bag trend.bag out.txt; do cmp "$work/cmake/$f" "$work/pc/$f"; done
grep -qx "taps 1, bar graph Flow, modified 0" "$work/cmake/out.txt"
[ ! -e "$KIV_REGISTRY" ] || { echo "an example wrote the registry $KIV_REGISTRY" >&2; exit 1; }
[ -z "$(ls -A "$work/home")" ] || { echo "an example wrote into HOME: $(find "$work/home")" >&2; exit 1; }

# kivhost still registers the installed module, in its private registry.
export KIV_REGISTRY=$work/registry
"$prefix/bin/kivhost" register > "$work/register.out"
grep -q "^0x00000000" "$work/register.out"
module=$(realpath "$prefix"/lib*/kivcontrol/KivControl.so)
grep -qF "@=\"$module\"" "$KIV_REGISTRY" || { echo "the registry does not name $module" >&2; exit 1; }
echo "installed; the examples built both ways, ran without a registry and agreed; kivhost registered"
