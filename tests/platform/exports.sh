#!/usr/bin/env bash
# The platform library exports its public interface and nothing else.
# Usage: exports.sh LIBRARY SOURCE_ROOT
#   Fails when a dynamic symbol belongs to the standard library, or when the
#   name it starts with (a function, or the class of a member, a vtable or
#   a type information) is declared in no public header of platform/ (every
#   *.h but the private *_p.h).
set -uo pipefail
lib=$1
root=$2
mapfile -t headers < <(find "$root/platform" -name '*.h' ! -name '*_p.h')
words=$(cat "${headers[@]}" | grep -o '[A-Za-z_][A-Za-z_0-9]*' | sort -u)
status=0
count=0
while IFS= read -r sym; do
  count=$((count + 1))
  name=${sym#typeinfo name for }
  name=${name#typeinfo for }
  name=${name#vtable for }
  name=${name#VTT for }
  case "$name" in
    __odr_asan*|__asan*|__ubsan*) continue ;;  # the sanitizers' own markers in a sanitized build
    std::*) echo "exported from the standard library: $sym"; status=1; continue ;;
  esac
  first=${name%%(*}
  first=${first%%[*}
  first=${first%%::*}
  first=${first%%<*}
  first=${first##* }   # a return type before a template function's name
  if ! grep -qx -- "$first" <<<"$words"; then
    echo "exported but declared in no public header: $sym"
    status=1
  fi
done < <(nm -D --defined-only -C "$lib" | sed -E 's/^[0-9a-f]+ [A-Za-z] //')
echo "$count exported symbols"
exit $status
