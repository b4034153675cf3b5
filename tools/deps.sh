# Installs the Debian packages the build and the tests need; sourced by ./run and ./test.
# Only missing packages are installed; apt-get runs through sudo when not root.

# Everything ./test needs: compilers for the host and both Windows targets, the test libraries,
# Wine and Xvfb for the Windows layers, and the libraries of the build-time tools and checks.
FORM1_TEST_PACKAGES=(
    cmake ninja-build g++ clang libclang-rt-14-dev clang-format
    googletest libgtest-dev libbenchmark-dev
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64
    wine wine64 xvfb x11-utils xauth libx11-dev libxtst-dev
    pkg-config libcairo2-dev libpng-dev zlib1g-dev liblief-dev libexpat1-dev
)

# What ./run needs: the 64-bit Windows build, Wine, and Xvfb with tools to find the window and
# take a screenshot.
FORM1_RUN_PACKAGES=(
    cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64
    wine wine64 xvfb x11-utils imagemagick
)

form1_install_deps() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}
