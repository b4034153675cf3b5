#!/bin/sh
# Runs a test command on an Xvfb of its own, and stops the server before it returns.
#   with_xvfb.sh "SERVER ARGS" COMMAND [ARGS...]
# The server picks a free display number itself (-displayfd) and says it once it listens: tests
# started side by side cannot pick the same number, as they can by looking for free lock files,
# and none meets a server of an earlier test that is still on its way out.
server_args=$1
shift

dir=$(mktemp -d "${TMPDIR:-/tmp}/form1-test-xvfb.XXXXXX") || exit 1
server=
stop() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
        server=
    fi
    rm -rf "$dir"
}
trap 'stop; exit 129' HUP
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM

mkfifo "$dir/display" || {
    stop
    exit 1
}
# shellcheck disable=SC2086 # the server's arguments are words
Xvfb -displayfd 3 -nolisten tcp $server_args 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
# One line once the server listens; end of file if it fails first.
read -r number <"$dir/display"
case $number in
'' | *[!0-9]*)
    echo "Xvfb did not start ($server_args):" >&2
    cat "$dir/log" >&2
    stop
    exit 1
    ;;
esac

DISPLAY=:$number "$@"
status=$?
stop
exit "$status"
