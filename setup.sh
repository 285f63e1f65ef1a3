#!/usr/bin/env bash
# Set-up for a Debian 12 machine: installs what is missing, builds, and either starts the
# tool or runs every test.
#
#   ./setup.sh run    start tessamo (the simulated module when no board is attached)
#   ./setup.sh test   build and run the whole test suite
set -euo pipefail

cd "$(dirname "$0")"
mode="${1:-}"
case "$mode" in
run | test) ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

build_packages=(cmake ninja-build g++ pkg-config qtbase5-dev qtbase5-dev-tools
    libqt5serialport5-dev qttools5-dev-tools qttranslations5-l10n fonts-font-awesome
    libqwt-qt5-dev libqt5svg5-dev)
# The bridge: MQTT and the Prometheus exposer.
build_packages+=(libmosquitto-dev prometheus-cpp-dev)
runtime_packages=(fonts-wqy-microhei)
test_packages=(clang libclang-rt-14-dev lintian appstream)
# The window-manager tests: their own X server and managers, input and window state via X.
test_packages+=(xvfb openbox metacity xdotool x11-utils)
# The same checks under MATE's manager (TESSAMO_TEST_WM=marco build/tests/wm/tst_wm).
test_packages+=(marco mate-settings-daemon-common)
# The bridge's tests and examples: a broker, a subscriber, a scrape and its check, a CA made
# at test time.
test_packages+=(mosquitto mosquitto-clients prometheus openssl curl strace)
# The plotter's tests: a font its PDF writer embeds, and zlib to read the PDF back.
test_packages+=(fonts-dejavu-core zlib1g-dev)
# The bench's yardstick for tessamo-cli report.
test_packages+=(jq)

# The window needs a display; without one the build would be minutes for nothing.
if [ "$mode" = run ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] \
    && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "$0 run: no display to show the window on (DISPLAY is not set): run it from a desktop session, over ssh -X, or as xvfb-run $0 run" >&2
    exit 1
fi

packages=("${build_packages[@]}" "${runtime_packages[@]}")
if [ "$mode" = test ]; then
    packages+=("${test_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ "${#missing[@]}" -gt 0 ]; then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "missing Debian packages: ${missing[*]}" >&2
            echo "install them as root, then run $0 $mode again:" >&2
            echo "  su -c 'apt-get update && apt-get install --no-install-recommends ${missing[*]}'" >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    echo "installing: ${missing[*]}"
    installed_before="$(dpkg-query -W -f='${Package} ${Status}\n' | grep ' installed$' || true)"
    # dpkg's hundreds of lines go to a log, shown only when something fails.
    log="$(mktemp "${TMPDIR:-/tmp}/tessamo-setup-apt.XXXXXX")"
    if ! { "${sudo[@]}" apt-get update -qq \
        && DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
            --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
        cat "$log" >&2
        echo "installing failed (the output above is kept in $log)" >&2
        exit 1
    fi
    rm -f "$log"
    # A service that a package of this run brought and started (the broker, the Prometheus
    # server) is stopped and disabled again: the tests start servers of their own. Those
    # that were there before are left as they are.
    installed_now="$(dpkg-query -W -f='${Package} ${Status}\n' | grep ' installed$' || true)"
    new_packages="$(comm -13 <(echo "$installed_before" | sort) <(echo "$installed_now" | sort) \
        | cut -d' ' -f1)"
    services=()
    if command -v systemctl >/dev/null; then
        for package in $new_packages; do
            for unit in $(dpkg-query -L "$package" 2>/dev/null \
                | grep -E '^(/usr)?/lib/systemd/system/[^/@]+\.service$' || true); do
                unit="$(basename "$unit")"
                if [ "$(systemctl is-enabled "$unit" 2>/dev/null)" = enabled ]; then
                    services+=("$unit")
                fi
            done
        done
    fi
    if [ "${#services[@]}" -gt 0 ]; then
        if "${sudo[@]}" systemctl disable --quiet "${services[@]}"; then
            for unit in "${services[@]}"; do
                if systemctl is-active --quiet "$unit"; then
                    "${sudo[@]}" systemctl stop "$unit"
                fi
            done
            echo "disabled and stopped what the new packages started: ${services[*]} (the tests start their own)"
        else
            echo "could not disable ${services[*]}, which the new packages started" >&2
        fi
    fi
fi

jobs="$(nproc)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "$mode" = run ]; then
    # Only what it may start.
    cmake --build build --parallel "$jobs" --target tessamo tessamo-demo
else
    cmake --build build --parallel "$jobs"
fi

if [ "$mode" = run ]; then
    board_attached=no
    for device in /sys/bus/usb/devices/*; do
        if [ "$(cat "$device/idVendor" 2>/dev/null)" = 2e88 ] \
            && [ "$(cat "$device/idProduct" 2>/dev/null)" = 4603 ]; then
            board_attached=yes
        fi
    done
    if [ "$board_attached" = yes ]; then
        exec build/tessamo
    fi
    echo "no battery module board attached: starting against the simulated module"
    exec build/tools/demo/tessamo-demo
fi

# The fuzzer needs clang with its sanitizer runtimes: a build of its own.
cmake -S . -B build-fuzz -G Ninja -DTESSAMO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --parallel "$jobs" --target fuzzers
(cd build-fuzz && ctest -L fuzz --output-on-failure --parallel 2)

# CTEST_PARALLEL_LEVEL, when set, says how many test programs run at once.
cd build
ctest --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-4}" --label-exclude soak
