#!/usr/bin/env bash
# Runs one host script end to end and compares its output.
# Usage: run_script.sh KIVHOST MODULE SCRIPT
#   A private registry (KIV_REGISTRY) in a temporary directory; `kivhost
#   register` first (its output is not compared); then `kivhost run SCRIPT`
#   in that directory, so files the script writes land there. Standard
#   output must equal NAME.expected beside the script; the exit status must
#   be 0, or the number in NAME.status when that file exists. Files named
#   in NAME.files (one a line) are copied from the script's folder into the
#   temporary directory first; text files named in NAME.show (one a line)
#   that the script writes are appended to its output, each after a line
#   "--- FILE", so that saved bags and drawing logs are compared too. On a
#   mismatch prints a diff and fails.
set -uo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 KIVHOST MODULE SCRIPT" >&2
  exit 2
fi
kivhost=$(realpath "$1")
module=$(realpath "$2")
script=$(realpath "$3")
dir=$(dirname "$script")
stem=$(basename "$script" .kiv)
expected="$dir/$stem.expected"
want_status=0
[ -f "$dir/$stem.status" ] && want_status=$(tr -d '[:space:]' < "$dir/$stem.status")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_REGISTRY="$work/registry"
if [ -f "$dir/$stem.files" ]; then
  while IFS= read -r f; do
    [ -n "$f" ] && cp -r "$dir/$f" "$work/"
  done < "$dir/$stem.files"
fi

if ! "$kivhost" --module "$module" register > "$work/register.out" 2>&1; then
  echo "kivhost register failed:" >&2
  cat "$work/register.out" >&2
  exit 1
fi

cd "$work"
"$kivhost" run "$script" > "$work/actual.out" 2> "$work/actual.err"
status=$?
if [ -f "$dir/$stem.show" ]; then
  while IFS= read -r f; do
    [ -z "$f" ] && continue
    echo "--- $f" >> "$work/actual.out"
    if [ -f "$work/$f" ]; then cat "$work/$f" >> "$work/actual.out"; else echo "(missing)" >> "$work/actual.out"; fi
  done < "$dir/$stem.show"
fi

fail=0
if [ "$status" -ne "$want_status" ]; then
  echo "exit status $status, expected $want_status" >&2
  fail=1
fi
if ! diff -u "$expected" "$work/actual.out" >&2; then
  fail=1
fi
if [ "$fail" -ne 0 ]; then
  echo "--- standard error of kivhost run:" >&2
  cat "$work/actual.err" >&2
  exit 1
fi
exit 0
