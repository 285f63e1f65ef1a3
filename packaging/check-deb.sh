#!/usr/bin/env bash
# Lets lintian judge the Debian package, installs it into a clean Debian 12 root and
# checks that the programs run there and that the desktop entry, the icons, the AppStream
# metadata, the manual pages and the udev rule land where they belong. Needs root,
# debootstrap and lintian; not part of CI (its staged-install test runs lintian too).
#
#   packaging/check-deb.sh [--base DIR] [--keep] [PACKAGE.deb] [BRIDGE.deb] [PLOT.deb]
#
# The clean root is made once with debootstrap into --base (default
# /var/tmp/tessamo-bookworm-base) and copied afresh for every check, so no run sees what
# an earlier one installed. PACKAGE.deb defaults to the newest tessamo_*.deb in build-ops/
# or build/, BRIDGE.deb and PLOT.deb to the newest tessamo-bridge_*.deb and tessamo-plot_*.deb
# beside it; the bridge's and the plotter's packages are installed after the first one's
# checks and checked the same way.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
base=/var/tmp/tessamo-bookworm-base
mirror=http://deb.debian.org/debian
keep=no
deb=
bridge_deb=
plot_deb=

while [ $# -gt 0 ]; do
    case "$1" in
    --base)
        base="$2"
        shift 2
        ;;
    --keep)
        keep=yes
        shift
        ;;
    -h | --help)
        sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        if [ -z "$deb" ]; then
            deb="$1"
        elif [ -z "$bridge_deb" ]; then
            bridge_deb="$1"
        else
            plot_deb="$1"
        fi
        shift
        ;;
    esac
done

if [ "$(id -u)" -ne 0 ]; then
    echo "check-deb.sh: needs root (debootstrap, chroot, mount)" >&2
    exit 2
fi
if [ -z "$deb" ]; then
    deb="$(ls -t "$repo"/build-ops/tessamo_*.deb "$repo"/build/tessamo_*.deb 2>/dev/null | head -n 1 || true)"
fi
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
    echo "check-deb.sh: no package; run 'cpack -G DEB' in the build directory first" >&2
    exit 2
fi
deb="$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
# A component's package: the one given, else the newest beside the tool's; as an absolute path.
package_beside() {
    local found="$1" name="$2"
    if [ -z "$found" ]; then
        found="$(ls -t "$(dirname "$deb")"/"$name"_*.deb 2>/dev/null | head -n 1 || true)"
    fi
    if [ -z "$found" ] || [ ! -f "$found" ]; then
        echo "check-deb.sh: no $name package beside $deb" >&2
        exit 2
    fi
    echo "$(cd "$(dirname "$found")" && pwd)/$(basename "$found")"
}
bridge_deb="$(package_beside "$bridge_deb" tessamo-bridge)"
plot_deb="$(package_beside "$plot_deb" tessamo-plot)"

if [ ! -x "$base/usr/bin/apt-get" ]; then
    command -v debootstrap >/dev/null || {
        echo "check-deb.sh: apt-get install debootstrap" >&2
        exit 2
    }
    echo "== debootstrap bookworm into $base"
    rm -rf "$base"
    debootstrap --variant=minbase bookworm "$base" "$mirror"
fi

root="$(mktemp -d /var/tmp/tessamo-check.XXXXXX)"
cleanup() {
    for mount in "$root/proc" "$root/dev/pts" "$root/dev"; do
        if mountpoint -q "$mount"; then
            umount -l "$mount"
        fi
    done
    if [ "$keep" = yes ]; then
        echo "== kept $root"
    else
        rm -rf --one-file-system "$root"
    fi
}
trap cleanup EXIT

echo "== fresh root $root"
cp -a "$base/." "$root/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t proc proc "$root/proc"
cp "$deb" "$bridge_deb" "$plot_deb" "$root/tmp/"
package="/tmp/$(basename "$deb")"
bridge_package="/tmp/$(basename "$bridge_deb")"
plot_package="/tmp/$(basename "$plot_deb")"

in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

failures=0
check() {
    local what="$1"
    shift
    if "$@"; then
        echo "ok:   $what"
    else
        echo "FAIL: $what"
        failures=$((failures + 1))
    fi
}

echo "== lintian --pedantic --display-info $(basename "$deb")"
if command -v lintian >/dev/null; then
    check "lintian reports no error and no warning" \
        lintian --pedantic --display-info --fail-on error,warning "$deb" "$bridge_deb" "$plot_deb"
else
    echo "FAIL: lintian is not installed (apt-get install lintian)"
    failures=$((failures + 1))
fi

echo "== apt-get install $package"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$package"

echo "== dpkg -L tessamo"
listing="$(in_root dpkg -L tessamo)"
echo "$listing"
for path in /usr/bin/tessamo /usr/bin/tessamo-cli /usr/bin/tessamo-board /usr/bin/tessamo-demo \
    /usr/bin/tessamo-station /usr/share/man/man1/tessamo-station.1.gz \
    /usr/share/applications/tessamo-station.desktop \
    /usr/share/man/man1/tessamo.1.gz /usr/share/man/man1/tessamo-cli.1.gz \
    /usr/share/man/man1/tessamo-board.1.gz \
    /usr/share/man/man1/tessamo-demo.1.gz /usr/share/doc/tessamo/copyright \
    /usr/share/doc/tessamo/changelog.gz /usr/share/metainfo/invalid.tessamo.tessamo.metainfo.xml \
    /usr/share/applications/tessamo.desktop /usr/share/icons/hicolor/256x256/apps/tessamo.png \
    /lib/udev/rules.d/70-tessamo.rules; do
    check "listed and present: $path" \
        sh -c 'printf "%s\n" "$1" | grep -qx "$2" && [ -f "$3$2" ]' _ "$listing" "$path" "$root"
done
check "udev rule tags the board for uaccess and ModemManager ignores it" \
    grep -q 'ATTRS{idVendor}=="2e88", ATTRS{idProduct}=="4603", TAG+="uaccess", ENV{ID_MM_DEVICE_IGNORE}="1"' \
    "$root/lib/udev/rules.d/70-tessamo.rules"
check "desktop entry starts tessamo with its icon" \
    sh -c 'grep -qx "Exec=tessamo" "$1" && grep -qx "Icon=tessamo" "$1"' _ \
    "$root/usr/share/applications/tessamo.desktop"
check "the station's desktop entry opens a profile full screen" \
    sh -c 'grep -qx "Exec=tessamo-station --fullscreen %f" "$1" && grep -qx "Icon=tessamo" "$1"' _ \
    "$root/usr/share/applications/tessamo-station.desktop"

echo "== libraries"
for binary in /usr/bin/tessamo /usr/bin/tessamo-cli /usr/bin/tessamo-board /usr/bin/tessamo-demo \
    /usr/bin/tessamo-station /usr/lib/x86_64-linux-gnu/qt5/plugins/platforms/libqxcb.so; do
    [ -e "$root$binary" ] || continue
    check "every library found: $binary" sh -c '! chroot "$1" ldd "$2" | grep "not found"' _ "$root" "$binary"
done
check "a font with Chinese glyphs is installed" \
    sh -c 'chroot "$1" fc-list :lang=zh family | grep -qi wenquanyi' _ "$root"

echo "== tessamo-cli, tessamo-board and tessamo-demo without a display"
check "tessamo-cli --help" in_root tessamo-cli --help
check "tessamo-cli --version" in_root tessamo-cli --version
check "tessamo-cli needs no GUI library" \
    sh -c '! chroot "$1" ldd /usr/bin/tessamo-cli | grep -E "libQt5(Gui|Widgets)"' _ "$root"
check "the manual page of tessamo-cli is a page of section 1" \
    sh -c 'zcat "$1/usr/share/man/man1/tessamo-cli.1.gz" | grep -q "^\.TH TESSAMO-CLI 1"' _ "$root"
check "tessamo-cli ports runs (no board here)" in_root tessamo-cli ports
check "tessamo-board --help" in_root tessamo-board --help
check "tessamo-demo --help" in_root tessamo-demo --help
check "tessamo-station --help" in_root tessamo-station --help
check "tessamo-demo --version" in_root tessamo-demo --version

run_until_timeout() {
    local rc=0
    in_root env QT_QPA_PLATFORM=offscreen timeout 3 "$@" || rc=$?
    # 124: still running when the time was up, which is what a window does.
    [ "$rc" -eq 124 ]
}
echo "== QT_QPA_PLATFORM=offscreen timeout 3 tessamo-demo"
check "tessamo-demo runs until the timeout" run_until_timeout tessamo-demo
echo "== QT_QPA_PLATFORM=offscreen timeout 3 tessamo"
check "tessamo runs until the timeout" run_until_timeout tessamo

echo "== apt-get purge tessamo"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y tessamo
check "purge leaves nothing of the package behind" \
    sh -c '[ ! -e "$1/usr/bin/tessamo" ] && [ ! -e "$1/lib/udev/rules.d/70-tessamo.rules" ] && [ ! -e "$1/usr/share/applications/tessamo.desktop" ]' _ "$root"

echo "== apt-get install $bridge_package"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$bridge_package"
listing="$(in_root dpkg -L tessamo-bridge)"
echo "$listing"
for path in /usr/bin/tessamo-bridge /usr/share/man/man1/tessamo-bridge.1.gz \
    /lib/systemd/system/tessamo-bridge.service /etc/default/tessamo-bridge \
    /usr/share/doc/tessamo-bridge/copyright \
    /usr/share/tessamo-bridge/prometheus/tessamo.rules.yml \
    /usr/share/tessamo-bridge/grafana/tessamo-fleet.json; do
    check "listed and present: $path" \
        sh -c 'printf "%s\n" "$1" | grep -qx "$2" && [ -f "$3$2" ]' _ "$listing" "$path" "$root"
done
check "every library of tessamo-bridge found" \
    sh -c '! chroot "$1" ldd /usr/bin/tessamo-bridge | grep "not found"' _ "$root"
check "the window's package did not pull in MQTT or Prometheus" \
    sh -c '! chroot "$1" ldd /usr/bin/tessamo-cli | grep -E "mosquitto|prometheus"' _ "$root"
check "tessamo-bridge --help" in_root tessamo-bridge --help
check "tessamo-bridge without --mqtt or --metrics exits 2" \
    sh -c 'chroot "$1" /usr/bin/tessamo-bridge; [ $? -eq 2 ]' _ "$root"
check "system user tessamo-bridge, no login, in dialout" \
    sh -c 'chroot "$1" getent passwd tessamo-bridge | grep -q ":/nonexistent:/usr/sbin/nologin$" && chroot "$1" id -nG tessamo-bridge | grep -qw dialout' _ "$root"
check "the unit is installed, not enabled" \
    sh -c '[ "$(systemctl --root="$1" is-enabled tessamo-bridge.service 2>/dev/null)" = disabled ]' _ "$root"
check "/etc/tessamo-bridge is root:tessamo-bridge 0750" \
    sh -c '[ "$(chroot "$1" stat -c "%U:%G %a" /etc/tessamo-bridge)" = "root:tessamo-bridge 750" ]' _ "$root"
check "/etc/default/tessamo-bridge is a conffile" \
    sh -c 'chroot "$1" dpkg-query -W -f="\${Conffiles}" tessamo-bridge | grep -q /etc/default/tessamo-bridge' _ "$root"
echo "== apt-get purge tessamo-bridge"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y tessamo-bridge
check "purge leaves nothing of the bridge behind" \
    sh -c '[ ! -e "$1/usr/bin/tessamo-bridge" ] && [ ! -e "$1/etc/default/tessamo-bridge" ] && [ ! -e "$1/etc/tessamo-bridge" ]' _ "$root"

echo "== apt-get install $plot_package"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$plot_package"
listing="$(in_root dpkg -L tessamo-plot)"
echo "$listing"
for path in /usr/bin/tessamo-plot /usr/share/man/man1/tessamo-plot.1.gz \
    /usr/share/doc/tessamo-plot/copyright; do
    check "listed and present: $path" \
        sh -c 'printf "%s\n" "$1" | grep -qx "$2" && [ -f "$3$2" ]' _ "$listing" "$path" "$root"
done
check "every library of tessamo-plot found" \
    sh -c '! chroot "$1" ldd /usr/bin/tessamo-plot | grep "not found"' _ "$root"
check "tessamo-plot --help" in_root tessamo-plot --help
printf '%s\n' "time,cells,cell1_mv,cell2_mv,cell3_mv,cell4_mv,cell5_mv,cell6_mv,total_voltage_mv,pack_voltage_mv,current_ma,actual_capacity_mah,remaining_capacity_mah,cycles,state_of_charge_percent,temperature_c" \
    "2024-05-01T10:00:00.000+02:00,2,3700,3710,,,,,7410,7398,-1250,9600,6000,12,62,25.3" \
    "2024-05-01T10:00:02.000+02:00,2,3701,3712,,,,,7413,7401,-1250,9600,6000,12,62,25.3" \
    >"$root/tmp/log.csv"
check "tessamo-plot draws a log to PNG, SVG and PDF without a display" \
    sh -c 'for f in png svg pdf; do chroot "$1" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root tessamo-plot /tmp/log.csv -o /tmp/log.$f && [ -s "$1/tmp/log.$f" ] || exit 1; done' _ "$root"
check "tessamo-plot with an unknown extension exits 2" \
    sh -c 'chroot "$1" /usr/bin/tessamo-plot /tmp/log.csv -o /tmp/log.gif; [ $? -eq 2 ]' _ "$root"
echo "== apt-get purge tessamo-plot"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y tessamo-plot
check "purge leaves nothing of the plotter behind" \
    sh -c '[ ! -e "$1/usr/bin/tessamo-plot" ] && [ ! -e "$1/usr/share/man/man1/tessamo-plot.1.gz" ]' _ "$root"

if [ "$failures" -gt 0 ]; then
    echo "== $failures check(s) failed"
    exit 1
fi
echo "== all checks passed"
