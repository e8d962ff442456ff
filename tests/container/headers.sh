#!/usr/bin/env bash
# The installed embedding headers coexist with what an embedder includes
# first: <X11/Xlib.h> (Bool, None, True, False, Status), <curses.h> (TRUE,
# FALSE, OK, ERR and its function-like macros) and the macro set of the
# platform's own windows header (TRUE, FALSE, the W-suffixed names, min and
# max), each under -Wall -Wextra -Werror.
# Usage: headers.sh CXX INCLUDE_DIR   (INCLUDE_DIR holds kivcontrol/)
set -euo pipefail
cxx=$1
include=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
headers=""
for h in controls.h container/control.h container/holder.h container/module.h container/persist.h \
         container/props.h container/site.h container/text.h container/com_object.h \
         platform/com/com.h platform/com/registry.h platform/com/typelib.h platform/gdi/gdi.h \
         platform/ui/ui.h platform/framework/framework.h platform/framework/proppage.h; do
  headers+="#include <kivcontrol/$h>"$'\n'
done
windows_macros='#define TRUE 1
#define FALSE 0
#define CALLBACK
#define SendMessage SendMessageW
#define GetClassInfo GetClassInfoW
#define LoadLibrary LoadLibraryW
#define min(a, b) (((a) < (b)) ? (a) : (b))
#define max(a, b) (((a) > (b)) ? (a) : (b))
#define ERROR 0
#define OK 0
#define Bool int
#define None 0L
#define True 1
#define False 0
#define Status int'
status=0
for first in "#include <X11/Xlib.h>" "#include <curses.h>" "$windows_macros" ""; do
  printf '%s\n%s\nint main() { return 0; }\n' "$first" "$headers" > "$work/t.cpp"
  if ! "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$include" "$work/t.cpp" 2> "$work/err"; then
    echo "the headers do not compile after: ${first%%$'\n'*} ..." >&2
    head -30 "$work/err" >&2
    status=1
  fi
done
exit $status
