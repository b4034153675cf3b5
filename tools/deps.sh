# Installs the Debian packages the build and the tests need, and a 32-bit Windows runtime where
# this machine can have one; sourced by ./run and ./test from the repository's root.
# Only what is missing is installed; apt-get runs through sudo when not root. Package output
# goes to a log, and each step prints one line.

# Everything ./test needs: compilers for the host and both Windows targets, the test libraries,
# Wine and Xvfb for the Windows layers, the libraries of the build-time tools and checks, the
# native X11 build's libraries, font and desktop-entry checker, and the window managers that its
# end-to-end cases run under; for the native build's accessibility, sd-bus, the AT-SPI2 buses,
# the Python client's libraries and a screen reader; the Wayland back end's libraries, protocols and
# frame plugin, and the compositors its end-to-end cases run under (sway headless, weston nested
# in it for the program's own frame) with sway's screenshot tool; for the native program's Debian
# package, its tools (dpkg-shlibdeps, lintian) and a clean Debian root to install it into.
FORM1_TEST_PACKAGES=(
    cmake ninja-build g++ clang libclang-rt-14-dev clang-format
    googletest libgtest-dev libbenchmark-dev
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64
    wine wine64 fonts-wine xvfb x11-utils xauth libx11-dev libxext-dev libxtst-dev libxdamage-dev
    pkg-config libcairo2-dev libpng-dev zlib1g-dev liblief-dev libexpat1-dev
    libfreetype-dev libfontconfig-dev fontconfig fonts-dejavu-core desktop-file-utils openbox
    fluxbox
    libsystemd-dev dbus at-spi2-core python3-gi python3-pyatspi gir1.2-atspi-2.0
    gir1.2-freedesktop orca
    libwayland-dev libwayland-bin wayland-protocols libxkbcommon-dev libdecor-0-dev
    libdecor-0-plugin-1-cairo sway grim weston kwin-wayland util-linux nlohmann-json3-dev
    dpkg-dev lintian debootstrap wget
    emscripten chromium
)

# What ./run needs: the Windows builds, Wine, and Xvfb with tools to find the window and take a
# screenshot.
FORM1_RUN_PACKAGES=(
    cmake ninja-build g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools
    binutils-mingw-w64 wine wine64 fonts-wine xvfb x11-utils imagemagick
)

# What ./run --x11 needs: the native build with both back ends (its tools and test libraries are
# configured with it), and Xvfb with tools to find the window and take a screenshot.
FORM1_X11_RUN_PACKAGES=(
    cmake ninja-build g++ pkg-config libx11-dev libxext-dev libxtst-dev libxdamage-dev libfreetype-dev
    libfontconfig-dev fontconfig fonts-dejavu-core libpng-dev libcairo2-dev zlib1g-dev libsystemd-dev
    libgtest-dev libbenchmark-dev desktop-file-utils xvfb x11-utils imagemagick
    libwayland-dev libwayland-bin wayland-protocols libxkbcommon-dev libdecor-0-dev
    libdecor-0-plugin-1-cairo
)

# What ./run --web needs: the browser build's toolchain, Python to serve the page, and a browser
# for the screenshot where there is no display.
FORM1_WEB_RUN_PACKAGES=(cmake ninja-build emscripten python3 chromium)

# What ./run --wayland adds, for a machine without a compositor: a headless sway, its screenshot
# tool, and Python to read its window tree.
FORM1_WAYLAND_RUN_PACKAGES=(sway grim util-linux python3)

# Wine's loaders and its Marlett font; the same paths as cmake/WineLoaders.cmake.
FORM1_WINE64_LOADER=/usr/lib/wine/wine64
FORM1_WINE32_LOADER=/usr/lib/wine/wine
FORM1_WINE_MARLETT=/usr/share/wine/fonts/marlett.ttf

FORM1_SETUP_LOG=${FORM1_SETUP_LOG:-$PWD/build/setup.log}

# After form1_provide_wine32: "ready", "unavailable: <why>" when this machine cannot have a
# 32-bit Windows runtime, or "broken: <why>" when the set-up ran and 32-bit Wine still fails.
FORM1_WIN32_RUNTIME=

form1_sudo=()
[ "$(id -u)" -eq 0 ] || form1_sudo=(sudo)

# Runs one set-up step with its output in the log: one line on the terminal, and the log's tail
# when it fails.
form1_step() {
    local what=$1
    shift
    mkdir -p "$(dirname "$FORM1_SETUP_LOG")"
    printf 'set-up: %s ... ' "$what"
    echo "== $what: $*" >>"$FORM1_SETUP_LOG"
    if "$@" >>"$FORM1_SETUP_LOG" 2>&1; then
        echo ok
        return 0
    fi
    echo "failed; the end of $FORM1_SETUP_LOG:"
    tail -n 15 "$FORM1_SETUP_LOG" | sed 's/^/    /'
    return 1
}

form1_apt_get() {
    "${form1_sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
        -y -q --no-install-recommends "$@"
}

form1_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

form1_install_deps() {
    local missing=() package
    for package in "$@"; do
        form1_installed "$package" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    form1_step "apt-get update" form1_apt_get update &&
        form1_step "installing ${missing[*]}" form1_apt_get install "${missing[@]}"
}

# Whether this machine executes i386 Linux programs, natively or through a binfmt_misc handler:
# runs a 93-byte static i386 program that only exits. It lives in build/, since /tmp may forbid
# executing.
form1_runs_i386() {
    local probe status
    mkdir -p build
    probe=$(mktemp build/i386-probe.XXXXXX) || return 1
    {
        # ELF header: 32-bit, little-endian, an executable for i386 entered at 0x08048054, one
        # program header right after the header, no sections.
        printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
        printf '\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00'
        printf '\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00'
        # The whole file loaded at 0x08048000, readable and executable.
        printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08'
        printf '\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00'
        # mov eax, 1 (exit); xor ebx, ebx (status 0); int 0x80
        printf '\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80'
    } >"$probe"
    chmod +x "$probe"
    "$probe" 2>/dev/null
    status=$?
    rm -f "$probe"
    return $status
}

# The handler this set-up registers: i386 ELF executables and shared objects, to qemu. O hands
# qemu the open file, P keeps argv[0], F opens qemu now, so that it also works in chroots and
# containers that lack it.
form1_binfmt_dir=/proc/sys/fs/binfmt_misc
form1_binfmt_name=qemu-i386
form1_qemu=/usr/bin/qemu-i386-static
form1_binfmt_line() {
    printf ':%s:M::%s:%s:%s:OPF' "$form1_binfmt_name" \
        '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00' \
        '\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' \
        "$form1_qemu"
}

form1_root_sh() {
    "${form1_sudo[@]}" sh -c "$@"
}

# Mounts binfmt_misc where it is not, and registers the handler under its own name. An entry of
# that name that does not work (the probe failed before this is called) was left by an earlier
# set-up, and is replaced; no other entry is touched.
form1_register_i386() {
    [ -e "$form1_binfmt_dir/register" ] ||
        form1_root_sh 'mount -t binfmt_misc binfmt_misc "$1"' _ "$form1_binfmt_dir" || return 1
    if [ -e "$form1_binfmt_dir/$form1_binfmt_name" ]; then
        form1_root_sh 'echo -1 >"$1"' _ "$form1_binfmt_dir/$form1_binfmt_name" || return 1
    fi
    form1_root_sh 'printf "%s" "$1" >"$2"' _ "$(form1_binfmt_line)" "$form1_binfmt_dir/register"
}

# Bookworm's qemu (7.2) takes minutes to start Wine and crashes; 10.0 from backports works.
form1_qemu_usable() {
    local version
    version=$(dpkg-query -W -f='${Version}' qemu-user-static 2>/dev/null) || return 1
    [ -x "$form1_qemu" ] && dpkg --compare-versions "$version" ge 1:10
}

form1_codename() {
    (. /etc/os-release && echo "$VERSION_CODENAME")
}

form1_add_backports() {
    local codename
    codename=$(form1_codename)
    grep -rqs "^[^#]*$codename-backports" /etc/apt/sources.list /etc/apt/sources.list.d/ &&
        return 0
    printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" \
        "Suites: $codename-backports" "Components: main" \
        "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
        form1_root_sh 'cat >"$1"' _ /etc/apt/sources.list.d/form1-backports.sources
}

# Why the 32-bit loader does not start programs here, or nothing when it does.
form1_wine32_problem() {
    if [ ! -x "$FORM1_WINE32_LOADER" ]; then
        echo "32-bit Wine is not installed (no $FORM1_WINE32_LOADER; Debian: wine32:i386)"
    elif ! form1_runs_i386; then
        echo "this kernel does not run i386 programs and no binfmt_misc handler is registered for them"
    elif ! timeout 120 "$FORM1_WINE32_LOADER" --version >/dev/null 2>&1; then
        echo "$FORM1_WINE32_LOADER --version fails"
    fi
}

# Provides the 32-bit Windows runtime: 32-bit Wine, and where the kernel does not run i386
# programs itself, qemu from backports behind a binfmt_misc handler. Sets FORM1_WIN32_RUNTIME.
form1_provide_wine32() {
    local problem
    problem=$(form1_wine32_problem)
    if [ -z "$problem" ]; then
        FORM1_WIN32_RUNTIME=ready
        return 0
    fi
    if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
        FORM1_WIN32_RUNTIME="unavailable: $problem, and setting it up needs root or sudo"
        return 0
    fi

    local update=0 qemu=0 codename
    codename=$(form1_codename)
    if ! form1_runs_i386; then
        if ! grep -qw binfmt_misc /proc/filesystems; then
            FORM1_WIN32_RUNTIME="unavailable: this kernel runs no i386 programs and has no binfmt_misc to hand them to qemu"
            return 0
        fi
        if ! form1_qemu_usable; then
            if [ "$codename" = bookworm ]; then
                form1_step "adding bookworm-backports to apt's sources, for qemu 10" \
                    form1_add_backports ||
                    { FORM1_WIN32_RUNTIME="broken: could not add backports"; return 0; }
            fi
            update=1 qemu=1
        fi
    fi
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        form1_step "adding the architecture i386 to dpkg" \
            "${form1_sudo[@]}" dpkg --add-architecture i386 ||
            { FORM1_WIN32_RUNTIME="broken: could not add the architecture i386"; return 0; }
        update=1
    fi
    if [ "$update" -eq 1 ]; then
        form1_step "apt-get update" form1_apt_get update ||
            { FORM1_WIN32_RUNTIME="broken: apt-get update failed"; return 0; }
    fi
    if [ "$qemu" -eq 1 ]; then
        local release=()
        [ "$codename" = bookworm ] && release=(-t bookworm-backports)
        form1_step "installing qemu-user-static ${release[*]}" \
            form1_apt_get install "${release[@]}" qemu-user-static ||
            { FORM1_WIN32_RUNTIME="broken: could not install qemu-user-static"; return 0; }
    fi
    if ! form1_runs_i386; then
        if ! form1_step "registering the binfmt_misc handler $form1_binfmt_name for i386 programs" \
            form1_register_i386 || ! form1_runs_i386; then
            FORM1_WIN32_RUNTIME="broken: i386 programs do not run through $form1_qemu"
            return 0
        fi
    fi
    if ! form1_installed wine32:i386; then
        form1_step "installing wine32:i386" form1_apt_get install wine32:i386 ||
            { FORM1_WIN32_RUNTIME="broken: could not install wine32:i386"; return 0; }
    fi
    problem=$(form1_wine32_problem)
    if [ -n "$problem" ]; then
        FORM1_WIN32_RUNTIME="broken: $problem"
    else
        FORM1_WIN32_RUNTIME=ready
    fi
}
