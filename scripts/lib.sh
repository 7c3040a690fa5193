# Shared by the scripts in this folder: installing what is missing and
# building. Sourced, not run.

QUARNEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QUARNEL_BUILD=${QUARNEL_BUILD:-$QUARNEL_ROOT/build}
# What is expensive to make and the same for every clone on this machine (the
# Debian 13 root file system, the Qt for Windows) is kept here, outside the
# clone, so that a fresh clone reuses it.
QUARNEL_CACHE=${QUARNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quarnel}

# What building the meter and the demo receiver needs on Debian 12 or 13 or
# Ubuntu. The scripts build with Ninja; Qt Charts' CMake package needs Qt's
# OpenGL development files (a package of its own on Debian 12, part of
# qt6-base-dev on Debian 13).
BUILD_PACKAGES=(
    cmake g++ ninja-build
    qt6-base-dev qt6-websockets-dev qt6-charts-dev libqt6opengl6-dev qt6-multimedia-dev
)
# What running the tests needs besides: a network namespace, mount for the
# read-only store case (not essential on Debian 13), fonts for the
# offscreen platform, and for the end-to-end tests Python, an X server without
# a screen, a way to click and type into it, screen grabs and OCR.
TEST_PACKAGES=(
    iproute2 util-linux mount fonts-dejavu-core openssl
    python3 xvfb xdotool x11-utils libx11-6 imagemagick tesseract-ocr tesseract-ocr-eng
)
# Full screen is a request to a window manager: openbox, as on a desktop.
TEST_PACKAGES+=(openbox)
# The alignment tone's recording: a private sound server with a null sink,
# and parec to record it.
TEST_PACKAGES+=(pulseaudio pulseaudio-utils)

# What the benchmarks need besides: Google Benchmark, Xlib and XDamage for
# the start-up measurement, an X server to run it in, and a sound server for
# the tone's figures.
BENCH_PACKAGES=(
    libbenchmark-dev libx11-dev libxdamage-dev xvfb pulseaudio
)
# What the fuzz target needs: clang and its libFuzzer and sanitizer runtimes
# (the unversioned names follow the distribution's default clang).
FUZZ_PACKAGES=(
    clang libclang-rt-dev
)

# What the Windows leg (scripts/windows) needs besides: MinGW-w64 and Ninja
# for the cross-build, Wine to run the results, NSIS for the installer, and
# zstd and xz for the Qt archives. Wine's own Tahoma (fonts-wine, only a
# recommendation of Wine) so that the window is laid out as on Windows;
# GStreamer's base plugins for Wine's resampler, which every sound format
# but Wine's mix format goes through.
WINDOWS_PACKAGES=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 ninja-build zstd xz-utils
    wine64 nsis fonts-wine gstreamer1.0-plugins-base
)
# Only when the Qt for Windows is built from source: apt-get source, and Qt
# Multimedia's shader compiler (qsb) and CMake packages from the host's Qt.
WINDOWS_QT_SOURCE_PACKAGES=(
    dpkg-dev qt6-shadertools-dev qt6-shader-baker qt6-multimedia-dev
)

# scripts/test and scripts/soak share a build folder, so also its options.
# The benchmarks are built there so that they keep compiling.
TEST_BUILD_OPTIONS=(-DQUARNEL_BUILD_TESTS=ON -DQUARNEL_BUILD_BENCH=ON)

# Prints the installed packages and the virtual packages they provide, one
# name a line: Debian 13 folds libqt6opengl6-dev into qt6-base-dev, and
# dpkg-query alone would call it missing on every run.
installed_names() {
    dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}\n' 2>/dev/null | awk -F'|' '
        $1 ~ /^ii/ {
            print $2
            n = split($3, provided, ", *")
            for (i = 1; i <= n; i++) {
                sub(/ .*/, "", provided[i])
                if (provided[i] != "") print provided[i]
            }
        }' | sort -u
}

# Installs the given Debian packages that are not installed yet, through
# sudo when not root, waiting for another apt to finish rather than failing.
ensure_packages() {
    local missing=() package installed
    installed=$(installed_names)
    for package in "$@"; do
        grep -qxF "$package" <<<"$installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
    # Through env: sudo drops variables set in front of it.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends "${missing[@]}"
}

# build_project WHAT [CMAKE_OPTION...] [-- TARGET...]
# Configures (when the folder is new or the options changed) and builds into
# $QUARNEL_BUILD with Ninja, all targets or the ones given. Quiet when
# everything is up to date; otherwise one line naming WHAT, with CMake's and
# the compiler's output kept in build.log there and shown only on failure.
build_project() {
    local what=$1
    shift
    local options=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo) targets=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    targets=("$@")

    local build=$QUARNEL_BUILD
    local log=$build/build.log stamp=$build/.quarnel-options
    mkdir -p "$build"
    # A folder configured for another generator cannot be built with Ninja.
    if [ -f "$build/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$build/CMakeCache.txt"; then
        rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
    fi
    local configure=yes
    if [ -f "$build/build.ninja" ] && [ "$(cat "$stamp" 2>/dev/null)" = "${options[*]}" ]; then
        configure=
        # Ninja also knows when CMake has to run again.
        ninja -C "$build" -n "${targets[@]}" 2>/dev/null | grep -q '^ninja: no work to do' && return 0
    fi

    echo "Building $what in ${build#"$QUARNEL_ROOT"/}/ (log: ${log#"$QUARNEL_ROOT"/})"
    local build_options=(--parallel "$(nproc)")
    [ ${#targets[@]} -gt 0 ] && build_options+=(--target "${targets[@]}")
    if ! {
        if [ -n "$configure" ]; then
            rm -f "$stamp"
            cmake -S "$QUARNEL_ROOT" -B "$build" "${options[@]}" && printf '%s' "${options[*]}" >"$stamp"
        fi && cmake --build "$build" "${build_options[@]}"
    } >"$log" 2>&1; then
        cat "$log" >&2
        echo "Building $what failed; the output above is in $log" >&2
        return 1
    fi
}

# Ends the script with one line when there is no desktop session for the
# meter's window, instead of Qt's abort from deep inside its start-up.
require_desktop_session() {
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "The meter needs a desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
        exit 1
    fi
}

# Whether a private network namespace can be made here; if not, says so,
# ending with $1 (what is not done because of it), and fails.
require_private_network() {
    unshare --net true 2>/dev/null && return 0
    echo "No private network namespace could be made (needs root or unprivileged user namespaces): $1" >&2
    return 1
}

# Runs a command in a private network namespace with only loopback up, so
# nothing it starts can reach another host. Without the rights to make one it
# runs nothing: it says so and fails.
run_without_network() {
    require_private_network "not running $1 with the network." || return 1
    unshare --net -- bash -c 'ip link set lo up && exec "$@"' isolated "$@"
}

# The counts of a leg, "passed failed skipped", added up by run_ctest and
# add_counts across the parts of a run.
TESTS_PASSED=0 TESTS_FAILED=0 TESTS_SKIPPED=0
add_counts() {
    TESTS_PASSED=$((TESTS_PASSED + $1))
    TESTS_FAILED=$((TESTS_FAILED + $2))
    TESTS_SKIPPED=$((TESTS_SKIPPED + $3))
}
counts_line() { echo "$TESTS_PASSED passed, $TESTS_FAILED failed, $TESTS_SKIPPED skipped"; }

# run_ctest BUILD [CTEST_OPTION...]
# Runs the tests of BUILD with no network but loopback and adds what ran to
# the counts (scripts/lib/count-ctest says how: a Qt Test's skipped cases and
# CTest's skip code count as skipped). Returns ctest's status.
run_ctest() {
    local build=$1
    shift
    local junit status=0
    junit=$(cd "$build" && pwd)/Testing/quarnel-junit.xml
    rm -f "$junit"
    # The whole output of each test, so that a Qt Test's totals are in it.
    run_without_network ctest --test-dir "$build" --output-on-failure --output-junit "$junit" \
        --test-output-size-passed 10000000 --test-output-size-failed 10000000 "$@" || status=$?
    if [ -f "$junit" ]; then
        # shellcheck disable=SC2046 # three numbers
        add_counts $(python3 "$QUARNEL_ROOT/scripts/lib/count-ctest" "$junit")
    else
        echo "ctest in $build ran no tests" >&2
        add_counts 0 1 0
        [ "$status" -ne 0 ] || status=1
    fi
    return "$status"
}
