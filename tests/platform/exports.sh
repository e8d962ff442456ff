#!/usr/bin/env bash
# Every installed library exports what the installed headers declare and
# nothing else; the module exports its four entry points and nothing else.
# Usage: exports.sh BUILD_DIR
#   Installs the build into a temporary prefix. For each installed lib*.so,
#   fails when a dynamic symbol belongs to the standard library, or when the
#   name it starts with (a function, or the class of a member, a vtable or a
#   type information; after the library's namespace, for a namespaced one)
#   is a word of no installed header.
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; exit 1; }

mapfile -t headers < <(find "$prefix/include" -name '*.h')
[ "${#headers[@]}" -gt 0 ] || { echo "no header is installed"; exit 1; }
words=$(cat "${headers[@]}" | grep -o '[A-Za-z_][A-Za-z_0-9]*' | sort -u)
status=0

exports() { nm -D --defined-only -C "$1" | sed -E 's/^[0-9a-f]+ [A-Za-z] //'; }

check_library() {
  local lib=$1 count=0 sym name first
  while IFS= read -r sym; do
    count=$((count + 1))
    name=${sym#typeinfo name for }
    name=${name#typeinfo for }
    name=${name#vtable for }
    name=${name#VTT for }
    case "$name" in
      __odr_asan*|__asan*|__ubsan*) continue ;;  # the sanitizers' own markers in a sanitized build
      std::*) echo "$(basename "$lib"): exported from the standard library: $sym"; status=1; continue ;;
    esac
    name=${name#kivcontainer::}
    name=${name#kiv::}
    first=${name%%(*}
    first=${first%%[*}
    first=${first%%::*}
    first=${first%%<*}
    first=${first##* }   # a return type before a template function's name
    if ! grep -qx -- "$first" <<<"$words"; then
      echo "$(basename "$lib"): exported but declared in no installed header: $sym"
      status=1
    fi
  done < <(exports "$lib")
  echo "$(basename "$lib"): $count exported symbols"
}

mapfile -t libraries < <(find "$prefix" -name 'lib*.so*' -type f)
[ "${#libraries[@]}" -ge 2 ] || { echo "fewer installed libraries than the platform and the hosting library"; exit 1; }
for lib in "${libraries[@]}"; do
  check_library "$lib"
done

module=$(find "$prefix" -name KivControl.so -type f)
[ -n "$module" ] || { echo "the module is not installed"; exit 1; }
got=$(exports "$module" | sort | tr '\n' ' ')
want="DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer "
if [ "$got" != "$want" ]; then
  echo "KivControl.so exports $got, not its four entry points"
  status=1
fi
exit $status
