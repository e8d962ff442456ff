# Sourced by the browser tests' wrappers with KIVHOST as its argument:
# $kivhost its full path, $work a folder removed on exit, a private
# registry there with the module registered, no browser download (the
# system's chromium is used), and the wrapper's own folder as $here and
# the current one.
here=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
kivhost=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_REGISTRY="$work/registry"
"$kivhost" register >/dev/null
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
cd "$here"
