#!/bin/sh
# --web on a machine without libmicrohttpd: start-up ends with status 2 and a
# line naming the package to install. Where the library is installed, it is
# hidden in a private mount namespace (an empty file bound over it), which
# needs root; skipped (77) otherwise.
# A static program (STATIC 1) carries the library: skipped.
# Usage: missing_library_test.sh BINARY [STATIC]
set -u
binary=$1
[ "${2:-0}" = 1 ] && { echo "skipped: a static program carries the library"; exit 77; }
port=$(( 20000 + $$ % 20000 ))
run() {
  "$binary" --input=udp://$port --web=$((port + 1)) >"$out" 2>"$err"
}
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
libraries=$(ldconfig -p | sed -n 's/^[[:space:]]*libmicrohttpd\.so\.12 .*=> //p')
if [ -z "$libraries" ]; then
  run; status=$?
else
  [ "$(id -u)" = 0 ] || { echo "skipped: hiding the installed library needs root"; exit 77; }
  command -v unshare >/dev/null || { echo "skipped: needs unshare"; exit 77; }
  unshare --mount --propagation private sh -c '
    for library in $1; do mount --bind /dev/null "$(readlink -f "$library")" || exit 99; done
    shift
    exec "$@"' hide "$libraries" "$binary" --input=udp://$port --web=$((port + 1)) \
    >"$out" 2>"$err"
  status=$?
fi
cat "$out" "$err"
[ "$status" -eq 2 ] || { echo "FAIL: exit status $status instead of 2"; exit 1; }
grep -q '^--web: libmicrohttpd\.so\.12 cannot be loaded (.*); install the package libmicrohttpd12$' "$err" ||
  { echo "FAIL: no line naming the package"; exit 1; }
echo "PASS: status 2 and the package named"
