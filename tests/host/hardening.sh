#!/usr/bin/env bash
# kivhost from outside, as a hostile user would try it: concurrent
# registrations, damaged registry files, special files and symbolic links
# as targets, a full disk, too little memory.
# Usage: hardening.sh KIVHOST MODULE [sanitize]
#   (sanitize: the build runs under AddressSanitizer, whose shadow memory
#   cannot live under a small ulimit -v, so the memory case is skipped)
set -uo pipefail
kivhost=$(realpath "$1")
module=$(realpath "$2")
sanitized=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export KIV_REGISTRY="$work/registry"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_exit() {  # WANT DESCRIPTION COMMAND...
  local want=$1 what=$2
  shift 2
  "$@" > out.txt 2> err.txt
  local got=$?
  [ "$got" -eq "$want" ] || fail "$what: exit $got, expected $want ($(head -c 300 err.txt))"
}
kh() { timeout 20 "$kivhost" "$@"; }

"$kivhost" --module "$module" register > /dev/null || { echo "register failed" >&2; exit 1; }
cp registry registered.copy

# ---- concurrent registrations: every reader sees all eleven classes with
# the type library, or none of it.
state_of() {  # the registry file as one word: full, empty or torn
  local classes typelib
  classes=$(grep -c '^\[HKEY_CLASSES_ROOT\\CLSID\\{[0-9A-F-]*}\\InprocServer32\]' "$1")
  typelib=$(grep -c '^\[HKEY_CLASSES_ROOT\\TypeLib\\{EBF829B4-8F21-4034-A2B6-26EF09DD66C3}\]' "$1")
  if [ "$classes" -eq 11 ] && [ "$typelib" -eq 1 ]; then echo full
  elif [ "$classes" -eq 0 ] && [ "$typelib" -eq 0 ]; then echo empty
  else echo "torn($classes classes, $typelib type library)"; fi
}
writer() {
  for _ in $(seq 12); do
    "$kivhost" --module "$module" register > /dev/null 2>>writers.err || echo "register failed" >> writers.err
    out=$("$kivhost" --module "$module" unregister 2>>writers.err)
    # Another process may have unregistered first: the type library is gone.
    case "$out" in 0x00000000* | 0x80040200*) ;; *) echo "unregister printed $out" >> writers.err ;; esac
  done
}
: > writers.err
pids=()
for _ in 1 2 3 4 5 6; do writer & pids+=($!); done
torn=0
while kill -0 "${pids[0]}" 2>/dev/null; do
  cp registry snap 2>/dev/null || continue
  s=$(state_of snap)
  case "$s" in full | empty) ;; *) torn=$((torn + 1)); echo "$s" >> torn.txt ;; esac
done
wait "${pids[@]}"
[ "$torn" -eq 0 ] || fail "concurrent registrations: $torn torn states seen, e.g. $(head -1 torn.txt)"
grep -v '^$' writers.err | grep -q . && fail "concurrent registrations: $(head -3 writers.err)"
s=$(state_of registry)
[ "$s" = empty ] || fail "after the last unregister the registry is $s"
"$kivhost" --module "$module" register > /dev/null || fail "register after the race"

# ---- damaged registry files: exit 1 with the reason, the file untouched.
damaged() {  # NAME MESSAGE: registry.NAME must make register exit 1 saying MESSAGE
  cp "registry.$1" "registry.$1.orig"
  expect_exit 1 "register with $1" kh --registry "registry.$1" --module "$module" register
  grep -q "$2" err.txt || fail "register with $1 does not say \"$2\": $(head -c 300 err.txt)"
  cmp -s "registry.$1" "registry.$1.orig" || fail "register with $1 changed the file"
}
{ printf 'KivControl registry 1\n[HKEY_CLASSES_ROOT'; for _ in $(seq 5000); do printf '\\a'; done; printf ']\n'; } > registry.deep
damaged deep "deeper than 512 levels"
for bad in 'a\xff\xfeb' '\xed\xa0\x80' '\xc0\x80'; do
  { cat registered.copy; printf '[HKEY_CLASSES_ROOT\\Other]\n"v"="'"$bad"'"\n'; } > registry.utf8
  damaged utf8 "not UTF-8"
done
cp registered.copy registry.sparse && truncate -s 512M registry.sparse
damaged sparse "larger than 64 MiB"
rm -f registry.sparse registry.sparse.orig

# ---- special files and links as targets: refused, left as they are.
cat > make.kiv <<'EOS'
create r Zevro.Readout.1
set r Units kept
EOS
mkfifo fifo
python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])' sock
specials=(fifo sock)
if mknod null c 1 3 2>/dev/null; then specials+=(null); else echo "note: no device node (mknod refused); FIFO and socket only"; fi
for target in "${specials[@]}"; do
  type_before=$(stat -c %F "$target")
  for cmd in "save r $target" "save r $target stream" "draw r $target" "draw r ok.png $target" \
             "snapshot $target" "snapshot ok.png $target"; do
    { cat make.kiv; echo "$cmd"; } > special.kiv
    expect_exit 2 "$cmd" kh run special.kiv
    grep -q "not a regular file" err.txt || fail "$cmd: $(head -c 300 err.txt)"
    [ "$(stat -c %F "$target")" = "$type_before" ] || fail "$cmd replaced the $type_before"
  done
  expect_exit 1 "registry $target" kh --registry "$target" --module "$module" register
  [ "$(stat -c %F "$target")" = "$type_before" ] || fail "register replaced the $type_before"
done
# A feed's frames: the second frame's name is a FIFO.
printf 'r.Units\na\nb\n' > feed.csv
mkfifo frame-2.png
{ cat make.kiv; echo "feed feed.csv frame-%d.png"; } > special.kiv
expect_exit 2 "feed onto a FIFO" kh run special.kiv
[ -f frame-1.png ] && [ -p frame-2.png ] || fail "feed: frame 1 written, frame 2 (a FIFO) left alone"
# Reading a FIFO is refused at once instead of blocking.
for cmd in "load x Zevro.Readout.1 fifo" "reload r fifo" "feed fifo"; do
  { cat make.kiv; echo "$cmd"; } > special.kiv
  expect_exit 2 "$cmd" kh run special.kiv
  grep -q "not a regular file" err.txt || fail "$cmd: $(head -c 300 err.txt)"
done
# A symbolic link is written through: it stays a link, its file changes.
mkdir keep && echo old > keep/config.bag && ln -s keep/config.bag link.bag
{ cat make.kiv; echo "save r link.bag"; } > special.kiv
expect_exit 0 "save through a link" kh run special.kiv
[ -L link.bag ] && grep -q '^Units=kept$' keep/config.bag || fail "save through a link"
cp registry keep/registry && ln -s keep/registry registry.link
expect_exit 0 "unregister through a link" kh --registry registry.link --module "$module" unregister
[ -L registry.link ] && [ "$(state_of keep/registry)" = empty ] || fail "unregister through a link"

# ---- a full disk (a file size limit): every previous file byte-identical.
{ cat make.kiv; echo "save r big.bag"; echo "save r big.stream stream"; echo "snapshot big.png big.log"; } > full.kiv
expect_exit 0 "the first writes" kh run full.kiv
mkdir before && cp big.bag big.stream big.png big.log registry before/
# No file may grow at all (ulimit -f 0); the output goes through pipes,
# which the limit does not touch.
full_disk() {  # WANT DESCRIPTION ARGS...
  local want=$1 what=$2
  shift 2
  local got
  # Both streams through pipelines (not a process substitution, which the
  # shell does not wait for), so err.txt is whole when it is read.
  ( (ulimit -f 0; trap '' XFSZ; exec timeout 20 "$kivhost" "$@") 2>&1 1>&3 3>&- | cat > err.txt
    exit "${PIPESTATUS[0]}" ) 3>&1 | cat > out.txt
  got=${PIPESTATUS[0]}
  [ "$got" -eq "$want" ] || fail "$what: exit $got, expected $want ($(head -c 300 err.txt))"
  grep -q "File too large" err.txt || fail "$what: $(head -c 300 err.txt)"
}
for line in "save r big.bag" "save r big.stream stream" "snapshot big.png" "snapshot ok.png big.log"; do
  { cat make.kiv; echo "$line"; } > one.kiv
  full_disk 2 "$line on a full disk" run one.kiv
done
full_disk 1 "unregister on a full disk" --module "$module" unregister
for f in big.bag big.stream big.png big.log registry; do
  cmp -s "$f" "before/$f" || fail "a failed write changed $f"
done
ls | grep -q '\.tmp\.' && fail "temporary files left: $(ls | grep '\.tmp\.')"

# ---- too little memory: a result line, nothing lost.
if [ "$sanitized" != sanitize ]; then
  { cat make.kiv; echo "save r small.bag"; } > special.kiv && kh run special.kiv > /dev/null
  python3 - <<'EOS'
text = open("small.bag").read().replace("Units=kept", "Units=" + "u" * (60 << 20))
open("huge.bag", "w").write(text)
EOS
  printf 'create r Zevro.Readout.1\nset r Units before\nreload r huge.bag\nget r Units\nsave r after.bag\n' > oom.kiv
  # The reload fails (a result line), so the run exits 1 at the end.
  expect_exit 1 "reload under ulimit -v" bash -c "ulimit -v 250000; exec '$kivhost' run oom.kiv"
  grep -q '^r reload failed 0x8007000E' out.txt || fail "reload under ulimit -v: $(head -c 200 out.txt) $(head -c 200 err.txt)"
  grep -q '^r.Units = "before"$' out.txt || fail "reload under ulimit -v changed Units"
  grep -q '^Units=before$' after.bag || fail "the save after a failed reload"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
exit 0
