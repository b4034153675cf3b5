#!/usr/bin/env bash
# Runs a test command when Wine's loader for its build starts programs here; otherwise says why
# in one line and exits 77, which the tests declare as "skipped".
#   with_wine.sh LOADER COMMAND [ARGS...]
loader=$1
shift

skip() {
    echo "Skipped: $loader cannot run Windows programs here: $1"
    exit 77
}

package=wine32:i386
[[ $loader != *64 ]] || package=wine64
[ -x "$loader" ] || skip "it is not installed (Debian: $package; ./test installs it)"
version=$("$loader" --version 2>&1)
status=$?
if [ $status -eq 126 ] && [[ $version == *"Exec format error"* ]]; then
    skip "this kernel does not run its machine code, and no binfmt_misc handler is registered for it (./test registers one)"
fi
[ $status -eq 0 ] || skip "'$loader --version' fails: $(head -n 1 <<<"$version")"

exec "$@"
