#!/bin/sh
# Runs a Windows program under the given Wine loader on this test's X display. The prefix's wine server must not
# outlive the display (its desktop process would keep a dead connection), so wait for it to
# end before and after the run.
wine=$1
shift
wineserver --wait
"$wine" "$@"
status=$?
wineserver --wait
exit $status
