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
#   mismatch prints a diff and fails; with KIV_REFRESH_EXPECTED=1 in the
#   environment it also writes what it got as the new NAME.expected.
#
#   Command-line tests: when NAME.cmd exists beside the script, nothing is
#   registered first and `run SCRIPT` is not run; instead each line of
#   NAME.cmd (blank lines and # comments skipped) is one kivhost invocation:
#   leading VAR=VALUE words set the environment of that invocation only
#   (VAR= sets it empty), the other words are kivhost's arguments, and a
#   last word >FILE sends its standard output to FILE. @MODULE@ and @WORK@
#   stand for the module and the temporary directory, in the arguments and
#   in the output. The script NAME.kiv is every invocation's standard input.
#   The output compared is, for each line, "$ LINE", its standard output,
#   its standard error with each line prefixed "stderr: ", and "exit N".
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

if [ -f "$dir/$stem.cmd" ]; then
  cd "$work"
  : > "$work/actual.out"
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in '' | '#'*) continue ;; esac
    read -ra words <<< "$line"
    envs=()
    args=()
    redirect=""
    for word in "${words[@]}"; do
      word=${word//@MODULE@/$module}
      word=${word//@WORK@/$work}
      if [ ${#args[@]} -eq 0 ] && [[ "$word" =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; then
        envs+=("$word")
      else
        args+=("$word")
      fi
    done
    n=${#args[@]}
    if [ "$n" -gt 0 ] && [[ "${args[n-1]}" == '>'?* ]]; then
      redirect=${args[n-1]#>}
      unset "args[n-1]"
    fi
    echo "\$ $line" >> "$work/actual.out"
    env "${envs[@]}" "$kivhost" "${args[@]}" < "$script" > "$work/cmd.out" 2> "$work/cmd.err"
    status=$?
    if [ -n "$redirect" ]; then
      mv "$work/cmd.out" "$work/$redirect"
      if [ -s "$work/$redirect" ]; then echo "stdout > $redirect"; else echo "stdout > $redirect (empty)"; fi >> "$work/actual.out"
    else
      cat "$work/cmd.out" >> "$work/actual.out"
    fi
    sed 's/^/stderr: /' "$work/cmd.err" >> "$work/actual.out"
    echo "exit $status" >> "$work/actual.out"
  done < "$dir/$stem.cmd"
  # The paths of this run read as their placeholders.
  sed -i -e "s|$module|@MODULE@|g" -e "s|$work|@WORK@|g" "$work/actual.out"
  if ! diff -u "$expected" "$work/actual.out" >&2; then
    [ -n "${KIV_REFRESH_EXPECTED:-}" ] && cp "$work/actual.out" "$expected"
    exit 1
  fi
  exit 0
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
  [ -n "${KIV_REFRESH_EXPECTED:-}" ] && cp "$work/actual.out" "$expected"
  fail=1
fi
if [ "$fail" -ne 0 ]; then
  echo "--- standard error of kivhost run:" >&2
  cat "$work/actual.err" >&2
  exit 1
fi
exit 0
