#!/bin/sh
# Runs a test on a private Xvfb whose display number the server picks itself and reports once it
# is ready (-displayfd), so that tests started at the same time never take the same display.
# Usage: with_xvfb.sh "SERVER ARGUMENTS" COMMAND [ARGUMENT...]; exits with the command's status.
set -u
server_args=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/form1-xvfb.XXXXXX") || exit 1
# shellcheck disable=SC2086 # the server's arguments are split as a shell would
Xvfb -displayfd 3 -nolisten tcp $server_args 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
# The number arrives with a newline once the server takes connections.
waited=0
until grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
    if ! kill -0 "$server" 2>/dev/null || [ "$waited" -ge 3000 ]; then
        echo "Xvfb did not start:" >&2
        cat "$dir/xvfb.log" >&2
        exit 1
    fi
    sleep 0.01
    waited=$((waited + 1))
done
DISPLAY=:$(cat "$dir/display")
export DISPLAY
"$@"
