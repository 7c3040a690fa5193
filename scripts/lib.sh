# Shared by the scripts in this folder: installing what is missing and
# building. Sourced, not run.

QUARNEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QUARNEL_BUILD=${QUARNEL_BUILD:-$QUARNEL_ROOT/build}
# What is expensive to make and the same for every clone on this machine (the
# Debian 13 root file system, the Qt for Windows) is kept here, outside the
# clone, so that a fresh clone reuses it.
QUARNEL_CACHE=${QUARNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quarnel}

# What building the meter and the demo receiver needs on Debian 12 or 13 or
# Ubuntu: qtbase and Qt Multimedia, nothing else of Qt. The scripts build
# with Ninja.
BUILD_PACKAGES=(
    cmake g++ ninja-build
    qt6-base-dev qt6-multimedia-dev
)
# The QR code of the phone share's address: libqrencode, found with
# pkg-config.
BUILD_PACKAGES+=(libqrencode-dev pkg-config)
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
# A WebSocket implementation not written here, for the Linux interop test:
# Python's websockets.
TEST_PACKAGES+=(python3-websockets)
# The alignment tone's recording: a private sound server with a null sink,
# and parec to record it.
TEST_PACKAGES+=(pulseaudio pulseaudio-utils)
# The phone share's QR code read back from a screenshot: zbarimg.
TEST_PACKAGES+=(zbar-tools)

# The phone page's browser test: Debian's Chromium, driven from Node by
# playwright-core (tests/browser/package.json; ensure_browser_modules). npm
# only where no npm came with Node: some builds of nodejs bring their own, and
# Debian's npm would not install beside them. Not in the Debian 13 root,
# which is built and run without the network npm needs (scripts/test-debian13).
BROWSER_PACKAGES=(chromium nodejs)

# What the benchmarks need besides: Google Benchmark, Xlib and XDamage for
# the start-up measurement, an X server to run it in, a sound server for
# the tone's figures, and valgrind to count instructions to the first frame.
BENCH_PACKAGES=(
    libbenchmark-dev libx11-dev libxdamage-dev xvfb pulseaudio valgrind
)
# What the fuzz target needs: clang and its libFuzzer and sanitizer runtimes
# (the unversioned names follow the distribution's default clang).
FUZZ_PACKAGES=(
    clang libclang-rt-dev
)
# The format check (scripts/check-format): .clang-format as Debian 12's
# clang-format 14 applies it, the same on every machine.
FORMAT_PACKAGES=(
    clang-format-14
)

# What the Windows leg (scripts/windows) needs on this machine: Wine to run
# what is cross-built, CMake's ctest to run its tests through Wine, zstd to
# unpack the Qt archive, mmdebstrap and patch for the rebuild of that Qt when
# the archive is missing, and openssl for the TLS test's certificates; bzip2
# and the Debian archive's keyring for the qrencode source. Wine's
# own Tahoma (fonts-wine, only a recommendation of Wine) so that the window
# is laid out as on Windows; GStreamer's base plugins for Wine's resampler,
# which every sound format but Wine's mix format goes through.
WINDOWS_PACKAGES=(
    cmake zstd mmdebstrap patch openssl bzip2 debian-archive-keyring
    wine64 fonts-wine gstreamer1.0-plugins-base
)
# The cross-build and the installer are made inside the Debian 13 root
# (debian13_root below): the Qt for Windows was built there by MinGW-w64's
# GCC 14, which must compile the meter too, Debian 13's Qt 6.8.2 gives moc,
# rcc and uic of the same version, and the installer's files are put in
# place by the CMake that configured the build (NSIS for the installer,
# MinGW's binutils to read a program's imports and strip what is shipped).
WINDOWS_CROSS_PACKAGES=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 qt6-base-dev-tools zstd nsis
)

# scripts/test and scripts/soak share a build folder, so also its options.
# The benchmarks are built there so that they keep compiling.
TEST_BUILD_OPTIONS=(-DQUARNEL_BUILD_TESTS=ON -DQUARNEL_BUILD_BENCH=ON)

# Prints the installed packages and the virtual packages they provide, one
# name a line: a package one of them provides (Debian 13 folds several Qt
# development packages into qt6-base-dev) is installed too, and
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

# Where ensure_packages keeps apt's output: build/apt.log in the clone, or
# QUARNEL_APT_LOG.
QUARNEL_APT_LOG=${QUARNEL_APT_LOG:-$QUARNEL_BUILD/apt.log}

# Installs the given Debian packages that are not installed yet, through
# sudo when not root, waiting for another apt to finish rather than failing,
# and asking nothing (a fresh Debian 12 or 13 or Ubuntu needs nothing done by
# hand). Says in one line how many it installs and where apt's output goes
# ($QUARNEL_APT_LOG, or a temporary file where that cannot be written, as in
# a read-only clone); shows the end of that output only when apt fails.
ensure_packages() {
    local missing=() package installed
    installed=$(installed_names)
    for package in "$@"; do
        grep -qxF "$package" <<<"$installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "Installing ${missing[*]} needs root: run this as root, or install sudo" >&2
            return 1
        fi
        sudo=(sudo)
    fi
    local log=$QUARNEL_APT_LOG made_folder='' shown what
    if [ ! -d "$(dirname "$log")" ] && mkdir -p "$(dirname "$log")" 2>/dev/null; then
        made_folder=$(dirname "$log")
    fi
    if ! : 2>/dev/null >"$log"; then
        log=$(mktemp --tmpdir quarnel-apt.XXXXXX.log)
    fi
    # Run through sudo, the script is root's, but the log and a build folder
    # it made stay the caller's.
    if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_UID:-}" ]; then
        chown "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$log" ${made_folder:+"$made_folder"} 2>/dev/null || true
    fi
    shown=${log#"$QUARNEL_ROOT"/}
    what="${#missing[@]} package"
    [ ${#missing[@]} -eq 1 ] || what+=s
    echo "Installing $what (log: $shown): ${missing[*]}"
    # Through env: sudo drops variables set in front of it. Nothing reads a
    # terminal: no debconf question, no prompt over a changed configuration
    # file (the installed one is kept).
    if ! {
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update &&
            "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
                -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
                install -y --no-install-recommends "${missing[@]}"
    } </dev/null >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        echo "Installing $what failed; the end of apt's output is above, all of it in $shown" >&2
        return 1
    fi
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
    # CMAKE_BUILD_PARALLEL_LEVEL, when set, says how many jobs; else one a core.
    local build_options=(--parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}")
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

# ensure_browser_packages: BROWSER_PACKAGES, and npm where Node has none.
ensure_browser_packages() {
    ensure_packages "${BROWSER_PACKAGES[@]}" || return 1
    command -v npm >/dev/null || ensure_packages npm
}

# ensure_browser_modules BUILD: playwright-core as tests/browser's lock file
# pins it, in BUILD/browser-node/node_modules where the browser test looks
# (QUARNEL_BROWSER_MODULES in tests/CMakeLists.txt). `npm ci` checks
# every package against the lock file's hashes and runs no install script;
# playwright-core is told not to fetch a browser of its own: the test drives
# Debian's. Again only when the lock file has changed. Output in npm.log
# there, shown on failure.
ensure_browser_modules() {
    local folder=$1/browser-node source=$QUARNEL_ROOT/tests/browser
    if [ -f "$folder/node_modules/playwright-core/package.json" ] &&
        cmp -s "$source/package-lock.json" "$folder/package-lock.json"; then
        return 0
    fi
    rm -rf "$folder"
    mkdir -p "$folder"
    cp "$source/package.json" "$source/package-lock.json" "$folder/"
    if ! (cd "$folder" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund \
        >npm.log 2>&1); then
        tail -n 20 "$folder/npm.log" >&2
        echo "npm ci of tests/browser failed; its output is above and in $folder/npm.log" >&2
        rm -f "$folder/package-lock.json"
        return 1
    fi
}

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

# debian13_root: makes sure the Debian 13 "trixie" root file system exists,
# holding the packages the test suite needs on Debian 13 and those the
# Windows cross-build needs there, and sets DEBIAN13_ROOT to it. It is kept
# outside the clone in $QUARNEL_CACHE/debian13/ while that package list is
# unchanged, so that every clone on this machine reuses it, and is built with
# mmdebstrap otherwise. The caller holds its lock (a file beside it, on
# descriptor DEBIAN13_LOCK) until it ends: one run at a time uses the root.
# Needs root.
debian13_root() {
    local suite=trixie packages key leg_folder cache mirror old built include
    # The same lists as on this machine: their names hold on Debian 13.
    packages=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
        "${WINDOWS_CROSS_PACKAGES[@]}")
    mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)
    key=$(printf '%s\n' "$suite" "${packages[@]}" | sha256sum | cut -c1-16)
    leg_folder=$QUARNEL_CACHE/debian13
    cache=$leg_folder/$key
    DEBIAN13_ROOT=$cache/root
    mkdir -p "$leg_folder"
    exec {DEBIAN13_LOCK}>"$leg_folder/lock"
    if ! flock -n "$DEBIAN13_LOCK"; then
        echo "== Debian 13: waiting for another run using $leg_folder"
        flock "$DEBIAN13_LOCK"
    fi
    if [ -f "$cache/complete" ]; then
        echo "== Debian 13: root file system $cache (cached)"
        return 0
    fi
    ensure_packages mmdebstrap
    if ! mirror=$(debian_mirror_for "$suite"); then
        echo "No mirror in /etc/apt/sources.list* serves Debian $suite: cannot build the Debian 13 root file system." >&2
        return 1
    fi
    # One root file system at a time: an older package list's goes.
    for old in "$leg_folder"/*/; do
        [ -d "$old" ] && [ "${old%/}" != "$cache" ] && rm -rf --one-file-system "$old"
    done
    rm -rf --one-file-system "$cache"
    mkdir -p "$cache"
    echo "== Debian 13: building the root file system in $cache from $mirror (log: mmdebstrap.log there)"
    built=$(date +%s)
    include=$(IFS=,; echo "${packages[*]}")
    if ! mmdebstrap --variant=apt --components=main --include="$include" "$suite" "$DEBIAN13_ROOT" "$mirror" \
        >"$cache/mmdebstrap.log" 2>&1; then
        cat "$cache/mmdebstrap.log" >&2
        echo "mmdebstrap failed; its output is above and in $cache/mmdebstrap.log" >&2
        return 1
    fi
    touch "$cache/complete"
    echo "Root file system built in $(($(date +%s) - built)) s ($(du -sh --one-file-system "$DEBIAN13_ROOT" | cut -f1))"
}

# in_debian13_root [--ro|--rw HOST_PATH:PATH_INSIDE]... -- [VARIABLE=VALUE]... COMMAND...
# Runs COMMAND chrooted into $DEBIAN13_ROOT (see debian13_root), with only
# the variables given besides HOME, LANG, PATH and CI, in a network namespace
# with only loopback and a mount namespace of its own: there the root is
# bound onto itself with /dev, /proc and /sys, then each HOST_PATH at
# PATH_INSIDE, read-only or writable, in the order given (so a writable
# folder can be bound inside a read-only one). Nothing is left mounted on
# this machine afterwards (scripts/lib/enter-debian13-root does the
# mounting).
in_debian13_root() {
    local binds=() bind
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        case $1 in
        --ro | --rw) binds+=("${1#--}:$2") && shift 2 ;;
        *) echo "in_debian13_root: unknown option $1" >&2 && return 2 ;;
        esac
    done
    shift
    for bind in "${binds[@]}"; do
        bind=${bind#*:}
        mkdir -p "$DEBIAN13_ROOT/${bind#*:}"
    done
    # CI=true goes in too: under CI a test whose tool is missing fails there as here.
    run_without_network unshare --mount --propagation private -- \
        bash "$QUARNEL_ROOT/scripts/lib/enter-debian13-root" "$DEBIAN13_ROOT" "${binds[@]}" -- ${CI:+"CI=$CI"} "$@"
}

# The Debian mirrors apt is configured with here, in the order given.
configured_mirrors() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z+]+:\/\//) { print $i; break } }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }' "$file"
    done
}

# debian_mirror_for SUITE: the first configured mirror that serves Debian's
# SUITE, checked by fetching its release file; nothing else is contacted.
debian_mirror_for() {
    local suite=$1 mirror release
    release=$(mktemp)
    for mirror in $(configured_mirrors | awk '!seen[$0]++'); do
        mirror=${mirror%/}
        if /usr/lib/apt/apt-helper -o Acquire::http::Timeout=20 download-file \
            "$mirror/dists/$suite/InRelease" "$release" >/dev/null 2>&1 &&
            grep -qx 'Origin: Debian' "$release" && grep -qx "Codename: $suite" "$release"; then
            rm -f "$release"
            echo "$mirror"
            return 0
        fi
    done
    rm -f "$release"
    return 1
}
