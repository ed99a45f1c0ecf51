#!/bin/sh
# install_test.sh CMAKE BUILD CHECKOUT, in a private network
# Installs the build into a fresh folder and checks that it holds the library, the host and its usage text, and nothing
# else. Then, with the build and the checkout hidden behind empty folders, starts the installed host until the
# middleware is STARTED, and stops it.
set -eu
cmake=$1
build=$2
checkout=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "install_test: $*" >&2
    exit 1
}

"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
layout=$(cd "$work/prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
expected='bin/ozu-host
lib/libozu.so
share/doc/ozu/usage.txt
share/ozu/ozu-host.jar'
[ "$layout" = "$expected" ] || fail "the installed files are
$layout"
[ -x "$work/prefix/bin/ozu-host" ] || fail "bin/ozu-host cannot be run"
! grep -qF -e "$build" -e "$checkout" "$work/prefix/bin/ozu-host" || fail "bin/ozu-host names the build or the checkout"
"$work/prefix/bin/ozu-host" --help | cmp -s - "$work/prefix/share/doc/ozu/usage.txt" ||
    fail "--help does not print the installed usage text"

# The build and the checkout are hidden by mounts in a mount namespace of the test's own, with every mount private so
# that none reaches the machine outside. Where none can be made so (in a chroot, whose root is no mount point), the
# start is skipped: ctest counts exit status 77 as a skip, and OZU_RUN_EVERY_TEST=1 makes it a failure.
if ! refused=$(unshare --mount true 2>&1); then
    [ -z "${OZU_RUN_EVERY_TEST:-}" ] || fail "no private mount namespace, which this run must have: $refused"
    echo "install_test: skipped: the installed host is not started, for no private mount namespace can hide the" \
        "build here ($refused)"
    exit 77
fi
mkdir "$work/data"
unshare --mount sh -euc '
    mount -t tmpfs hidden "$2"
    [ "$2" = "$3" ] || mount -t tmpfs hidden "$3"
    work=$1
    "$work/prefix/bin/ozu-host" --data "$work/data" </dev/null >"$work/out" 2>"$work/log" &
    host=$!
    # Two minutes for what takes a few seconds on an idle machine.
    tries=1200
    until grep -q "STARTED state is received" "$work/log" && grep -q "^ready port=" "$work/out"; do
        kill -0 $host 2>/dev/null || { tail -n 20 "$work/log" >&2; echo "install_test: the host stopped" >&2; exit 1; }
        tries=$((tries - 1))
        [ $tries -gt 0 ] || { kill -KILL $host; echo "install_test: no STARTED in time" >&2; exit 1; }
        sleep 0.1
    done
    kill -TERM $host
    wait $host || { echo "install_test: the host did not stop cleanly" >&2; exit 1; }
' sh "$work" "$build" "$checkout"
echo "install_test: the installed host started and stopped"
