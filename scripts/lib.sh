# Shared by the scripts in this folder: installing what is missing and
# building. Sourced, not run.

QUARNEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QUARNEL_BUILD=${QUARNEL_BUILD:-$QUARNEL_ROOT/build}

# What building the meter needs on Debian 12 or Ubuntu.
BUILD_PACKAGES=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-websockets-dev qt6-charts-dev libqt6opengl6-dev libgl-dev qt6-multimedia-dev
    libbenchmark-dev libx11-dev libxdamage-dev
)
# What running the tests needs besides: a network namespace, fonts for the
# offscreen platform, and for the end-to-end tests Python, an X server without
# a screen, a way to click and type into it, screen grabs and OCR.
TEST_PACKAGES=(
    iproute2 util-linux fonts-dejavu-core openssl
    python3 xvfb xdotool x11-utils libx11-6 imagemagick tesseract-ocr tesseract-ocr-eng
)
# The alignment tone's recording: a private sound server with a null sink,
# and parec to record it.
TEST_PACKAGES+=(pulseaudio pulseaudio-utils)

# What running the benchmarks needs besides: an X server for the start-up
# measurement.
BENCH_PACKAGES=(
    xvfb pulseaudio
)
# What the fuzz target needs: clang and its libFuzzer and sanitizer runtimes
# (the unversioned names follow the distribution's default clang).
FUZZ_PACKAGES=(
    clang libclang-rt-dev
)

# What the Windows leg (scripts/windows) needs besides: MinGW-w64 and Ninja
# for the cross-build, Wine to run the results, NSIS for the installer, and
# zstd and xz for the Qt archives.
WINDOWS_PACKAGES=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 ninja-build zstd xz-utils
    wine64 nsis
)
# Only when the Qt for Windows is built from source: apt-get source.
WINDOWS_QT_SOURCE_PACKAGES=(
    dpkg-dev
)

# Installs the given Debian packages that are not installed yet, through
# sudo when not root.
ensure_packages() {
    local missing=() package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures and builds into $QUARNEL_BUILD; extra arguments go to cmake.
build_project() {
    cmake -S "$QUARNEL_ROOT" -B "$QUARNEL_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$QUARNEL_BUILD" --parallel "$(nproc)"
}

# Runs a command in a private network namespace with only loopback up, so
# nothing it starts can reach another host. Without the rights to make one,
# says so and runs the command as it is.
run_without_network() {
    if unshare --net true 2>/dev/null; then
        unshare --net -- bash -c 'ip link set lo up && exec "$@"' isolated "$@"
    else
        echo "No private network namespace (needs root): running without network isolation."
        "$@"
    fi
}
