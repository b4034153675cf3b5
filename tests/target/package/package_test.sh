#!/usr/bin/env bash
# The Debian package's tests. Each says in one line why it cannot run here and exits 77
# (skipped) rather than passing quietly.
#   package_test.sh lint DEB PROGRAM
#     lintian on the package: no error; and no test build in it.
#   package_test.sh install DEB PROGRAM WORK DRIVER
#     apt installs the package into a clean Debian 12 root, made by debootstrap once and kept
#     in WORK (each run starts from a fresh overlay or copy of it); the test checks that apt
#     pulled what the package depends on, then starts the program through the menu entry's
#     command inside the root on a private Xvfb with DRIVER (package_window_check).
set -euo pipefail
mode=$1 deb=$2 program=$3
case $mode in lint | install) ;; *) echo "usage: package_test.sh lint|install DEB PROGRAM ..."; exit 2 ;; esac

skip() {
    echo "Skipped: $*"
    exit 77
}
fail() {
    echo "FAILED: $*"
    exit 1
}

[ -f "$deb" ] || fail "no package at $deb; cmake --build --preset linux --target package makes it"
[ "$deb" -nt "$program" ] ||
    fail "$deb is older than $program; cmake --build --preset linux --target package makes it again"

if [ "$mode" = lint ]; then
    # The test builds sit beside the program in the build tree and are never shipped.
    test_builds=$(dpkg-deb -c "$deb" | grep -oE '[^/]*form1_(damaged_icon|failing_handler)$' || true)
    [ -z "$test_builds" ] || fail "the package holds test builds: $test_builds"
    command -v lintian >/dev/null || skip "lintian is not installed (Debian: lintian; ./test installs it)"
    status=0
    output=$(lintian --fail-on error --tag-display-limit 0 -I "$deb" 2>&1) || status=$?
    # Lintian's warning that it runs as root says nothing about the package.
    grep -v '^running with root privileges is not recommended!$' <<<"$output" || true
    [ "$status" -eq 0 ] || fail "lintian reports errors (above; exit status $status)"
    echo "lintian: no error in $(basename "$deb")"
    exit 0
fi

work=$4 driver=$5
suite=bookworm
mirror=${FORM1_DEBIAN_MIRROR:-http://deb.debian.org/debian}

[ "$(id -u)" -eq 0 ] ||
    skip "installing the package into a Debian root needs root (debootstrap, chroot, mounts); this runs as $(id -un)"
for tool in debootstrap unshare chroot wget; do
    command -v "$tool" >/dev/null ||
        skip "$tool is not installed (Debian: debootstrap, util-linux, coreutils, wget; ./test installs them)"
done
mirror_reachable() {
    wget -q --spider --timeout=20 --tries=2 "$mirror/dists/$suite/Release"
}

# Everything below runs in a mount namespace of its own: whatever it mounts (the root's /proc,
# /dev, the X socket) goes with it when the test ends, however it ends, and never shows on the
# machine; so removing a root left by a killed run cannot reach into the machine's /dev.
if [ -z "${FORM1_PACKAGE_TEST_NAMESPACE:-}" ]; then
    export FORM1_PACKAGE_TEST_NAMESPACE=1
    exec unshare --mount --propagation private "$0" "$@"
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
if grep -q " $work/" /proc/self/mountinfo; then
    fail "something is mounted under $work; unmount it before the test removes what is there"
fi

pristine=$work/pristine
if [ ! -d "$pristine" ]; then
    mirror_reachable || skip "Debian's mirror $mirror is not reachable from here (no network?)"
    rm -rf "$work/bootstrap"
    started=$SECONDS
    debootstrap --variant=minbase "$suite" "$work/bootstrap" "$mirror" >"$work/debootstrap.log" 2>&1 ||
        fail "debootstrap failed; the end of $work/debootstrap.log: $(tail -n 5 "$work/debootstrap.log")"
    chroot "$work/bootstrap" apt-get clean
    mv "$work/bootstrap" "$pristine"
    echo "debootstrap: a minimal $suite root in $((SECONDS - started)) s, kept in $pristine"
fi

run=$work/run
rm -rf "$run"
mkdir -p "$run/upper" "$run/overlay-work" "$run/root" "$work/archives/partial" "$work/logs"
root=$run/root
if ! mount -t overlay overlay \
    -o "lowerdir=$pristine,upperdir=$run/upper,workdir=$run/overlay-work" "$root" 2>/dev/null; then
    cp -a "$pristine/." "$root/"
fi
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
# Downloaded packages outlive the run, so that a second run fetches nothing again.
mount --bind "$work/archives" "$root/var/cache/apt/archives"
mkdir -p -m 1777 /tmp/.X11-unix
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" 2>/dev/null ||
    { mkdir -p "$root/tmp/.X11-unix" && mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"; }
cp /etc/resolv.conf "$root/etc/resolv.conf"

in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
installed() {
    in_root dpkg-query -W -f='${db:Status-Status} ${Package}\n' | awk '$1 == "installed" { print $2 }' |
        sort
}

log=$work/logs/apt.log
if ! in_root apt-get -q update >"$log" 2>&1; then
    mirror_reachable || skip "Debian's mirror $mirror is not reachable from here (no network?)"
    fail "apt-get update failed in the root; see $log"
fi
before=$(installed)
cp "$deb" "$root/tmp/"
in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >>"$log" 2>&1 ||
    fail "apt-get install ./$(basename "$deb") failed; the end of $log: $(tail -n 5 "$log")"
after=$(installed)
pulled=$(comm -13 <(echo "$before") <(echo "$after") | grep -vx form1 || true)

# Every package the control file names (its first choice where it offers several) is there, and
# the program finds every library it links.
missing=()
for dependency in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//'); do
    grep -qx "$dependency" <<<"$after" || missing+=("$dependency")
done
[ ${#missing[@]} -eq 0 ] || fail "apt installed the package without ${missing[*]}"
[ -n "$pulled" ] || fail "apt pulled nothing: the clean root already held everything?"
unresolved=$(in_root ldd /usr/bin/form1 | grep 'not found' || true)
[ -z "$unresolved" ] || fail "the installed program lacks libraries: $unresolved"
echo "apt pulled $(wc -l <<<"$pulled") packages:" $pulled

# The menu entry's command, as a desktop runs it: its field codes dropped, found in PATH.
entry=$root/usr/share/applications/form1.desktop
[ -f "$entry" ] || fail "the package installs no /usr/share/applications/form1.desktop"
command=$(sed -n 's/^Exec=//p' "$entry" | sed 's/ *%[a-zA-Z]//g')
[ "$(in_root sh -c "command -v ${command%% *}")" = /usr/bin/form1 ] ||
    fail "the menu entry's command \"$command\" is not /usr/bin/form1 in PATH"
env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY -u WAYLAND_SOCKET \
    -u FORM1_BACKEND "$driver" --logdir="$work/logs" -- \
    chroot "$root" env PATH=/usr/bin:/bin HOME=/root sh -c "exec $command" ||
    fail "the installed program, started by the menu entry's command \"$command\", failed the window checks; logs in $work/logs"
echo "the installed program, started as the menu entry does (\"$command\"), passed"
