#!/usr/bin/env bash
# Installs the Debian package into a fresh Debian 12 root with apt-get, as on a new machine, and checks it
# there: the files a desktop looks for, the installed program started as its menu entry starts it hearing
# a command added to /etc/orvane/commands.txt, that edit kept across reinstalling, upgrading and removing
# the package (and gone on purge), and the opt-in group access to the firmware tables as the README
# describes it.
#   install_test.sh    (as root, with Debian's package registry reachable)
#
# The program in the root uses a display and sound server of this test's own (tools/with-session.sh),
# bound into the root, and only what the package's dependencies brought into it.
#
# A Debian base system (mmdebstrap, about 2 minutes) is kept as a tarball in $ORVANE_TEST_CACHE (default
# /var/cache/orvane-test) and made again after a week; apt's downloads are kept there too. Every run starts
# from that bare base and installs the package and all its dependencies anew, so a dependency the package
# forgets to name cannot hide in the cache.
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
if [ "${ORVANE_INSTALL_TEST_SESSION:-}" != 1 ]; then
    ORVANE_INSTALL_TEST_SESSION=1 exec "$repo/tools/with-session.sh" "$0" "$@"
fi
source "$repo/tests/e2e/lib.sh"
require_session
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: making and entering a root directory needs root"
    exit 77
fi

cache=${ORVANE_TEST_CACHE:-/var/cache/orvane-test}
suite=bookworm
base="$cache/$suite-base.tar"
archives="$cache/archives"
base_max_age_days=7
added_command="GOOD MORNING COMPUTER"
fixture_serials="ORV-MB-0001,ORV-MB-0002"

work=$(mktemp -d /var/tmp/orvane-install-test.XXXXXX)
root="$work/root"
cleanup() {
    # Only a program that was started: `kill 0` would end this script's whole process group (ctest and
    # whatever runs it) when the test stops before the program runs.
    if [ -n "${program_pid:-}" ]; then
        kill "$program_pid" 2>/dev/null || true
        wait "$program_pid" 2>/dev/null || true
    fi
    # Every mount was made in a private mount namespace that ended with its command, so nothing is mounted
    # below the root any more; --one-file-system would stop rm at one that is.
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT

phase_started=$SECONDS
phase_done() {
    echo "[$((SECONDS - phase_started)) s] $1"
    phase_started=$SECONDS
}

# Runs a command in the root, in a mount namespace of its own (its mounts end with it), with a clean
# environment that reaches only this test's display and sound server.
in_root() {
    unshare --mount --propagation private bash -c '
        set -e
        root=$1 archives=$2
        shift 2
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        mount --bind "$archives" "$root/var/cache/apt/archives"
        mkdir -p "$root/tmp/.X11-unix" "$root$XDG_RUNTIME_DIR"
        mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
        mount --bind "$XDG_RUNTIME_DIR" "$root$XDG_RUNTIME_DIR"
        exec chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
            DEBIAN_FRONTEND=noninteractive DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
            PULSE_SERVER="$PULSE_SERVER" "$@"' in-root "$root" "$archives" "$@"
}

# apt-get in the root; downloads stay in the cache, which one run at a time uses.
apt_in_root() {
    if ! (flock -w 900 9 && in_root "$@" -y -q --no-install-recommends \
        -o Binary::apt::APT::Keep-Downloaded-Packages=true) 9>"$cache/archives.lock" >"$work/apt.log" 2>&1; then
        fail "$* failed: $(tail -n 20 "$work/apt.log")"
    fi
}

# The host's own Debian sources for the suite, so the root reaches the registry the way this machine does.
debian_sources() {
    apt-get indextargets --format 'deb $(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' \
        'Origin: Debian' | grep " $suite[- ]" | sort -u
}

make_base() {
    mkdir -p "$archives/partial"
    (
        flock -w 900 9 || fail "the cache $cache stayed locked"
        if [ -f "$base" ] && [ -s "$base" ] && [ -z "$(find "$base" -mtime +$base_max_age_days)" ]; then
            exit 0
        fi
        debian_sources >"$work/sources.list"
        [ -s "$work/sources.list" ] || fail "this machine's apt has no Debian $suite sources to copy"
        mmdebstrap --quiet --variant=apt --format=tar "$suite" "$base.new" "$work/sources.list" >"$work/mmdebstrap.log" 2>&1 ||
            fail "mmdebstrap failed: $(tail -n 20 "$work/mmdebstrap.log")"
        mv "$base.new" "$base"
        echo "made the $suite base $base"
    ) 9>"$cache/base.lock"
}

deb=$("$repo/tools/package.sh" 2>"$work/package.log" | tail -n 1) || fail "the package did not build: $(tail -n 30 "$work/package.log")"
version=$(dpkg-deb --field "$deb" Version)
phase_done "built $deb"

mkdir -p "$root"
make_base
tar -xf "$base" -C "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/root/orvane.deb"
phase_done "fresh $suite root in $root"

apt_in_root apt-get update
apt_in_root apt-get install /root/orvane.deb
grep -E 'newly installed|disk space' "$work/apt.log"
phase_done "apt-get install ./$(basename "$deb") with its dependencies (no recommends)"

# What the desktop and the administrator look for.
[ "$(in_root readlink -f /usr/bin/orvane)" = /usr/lib/orvane/orvane ] || fail "/usr/bin/orvane does not lead to the program"
[ "$(in_root readlink /usr/lib/orvane/commands.txt)" = /etc/orvane/commands.txt ] ||
    fail "the program's folder has no commands.txt leading to /etc/orvane/commands.txt"
in_root dpkg-query --show --showformat='${Conffiles}\n' orvane | grep -q '^ /etc/orvane/commands.txt ' ||
    fail "/etc/orvane/commands.txt is not a configuration file of the package"
for icon in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
    [ -s "$root/usr/share/icons/hicolor/$icon/apps/orvane.png" ] || fail "no $icon icon"
done
[ -s "$root/usr/share/icons/hicolor/scalable/apps/orvane.svg" ] || fail "no scalable icon"
grep -qx 'Icon=orvane' "$root/usr/share/applications/orvane.desktop" || fail "the menu entry names another icon"
for page in orvane orvane-hear orvane-serial; do
    [ -s "$root/usr/share/man/man1/$page.1.gz" ] || fail "no manual page for $page"
done
[ -s "$root/usr/share/metainfo/org.orvane.Orvane.metainfo.xml" ] || fail "no AppStream metadata"

# An administrator adds a command; reinstalling, upgrading and removing the package keep it.
echo "<Start>=$added_command" >>"$root/etc/orvane/commands.txt"
cp "$root/etc/orvane/commands.txt" "$work/edited-commands.txt"
expect_edit_kept() {
    cmp -s "$work/edited-commands.txt" "$root/etc/orvane/commands.txt" || fail "$1 changed the edited command file"
}
dpkg-deb --raw-extract "$deb" "$work/upgrade"
sed -i "s/^Version: .*/Version: $version+1/" "$work/upgrade/DEBIAN/control"
dpkg-deb --build "$work/upgrade" "$root/root/orvane-upgrade.deb" >/dev/null

apt_in_root apt-get install --reinstall /root/orvane.deb
expect_edit_kept "reinstalling"
apt_in_root apt-get install /root/orvane-upgrade.deb
[ "$(in_root dpkg-query --show --showformat='${Version}' orvane)" = "$version+1" ] || fail "the upgrade did not install"
expect_edit_kept "upgrading"
apt_in_root apt-get remove orvane
[ ! -e "$root/usr/lib/orvane/orvane" ] || fail "removing the package left the program"
expect_edit_kept "removing the package"
apt_in_root apt-get install /root/orvane-upgrade.deb
expect_edit_kept "installing again after a removal"
[ "$(in_root readlink /usr/lib/orvane/commands.txt)" = /etc/orvane/commands.txt ] || fail "the link to the command file is gone"
phase_done "the edited /etc/orvane/commands.txt survived reinstall, upgrade to $version+1, remove and install"

# The speech model as an administrator places it for every user, in a system folder of the store: this
# machine's copy, which the build fetched (a fresh root has no user store, and the download is tested
# elsewhere).
model=$("${ORVANE_PACKAGE_BUILD_DIR:-$repo/build/release}/tools/orvane-hear" --fetch-model --quiet) ||
    fail "this machine has no speech model to place in the root"
placed="$root/usr/share/orvane/models/${model#*/models/}"
mkdir -p "$placed"
cp -l "$model"/config.json "$model"/vocab.json "$model"/model.safetensors "$placed/" 2>/dev/null ||
    cp "$model"/config.json "$model"/vocab.json "$model"/model.safetensors "$placed/"

# The installed program, started as the menu entry starts it, on fixture boards.
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/orvane.desktop")
mkdir -p "$root/sys/firmware/dmi/tables"
python3 "$repo/tools/smbios-fixture.py" "$work/boards" ORV-MB-0001 - ORV-MB-0002
install -m 0400 "$work/boards/smbios_entry_point" "$work/boards/DMI" "$root/sys/firmware/dmi/tables/"
in_root sh -c "exec $exec_line" >"$work/orvane.log" 2>&1 &
program_pid=$!

main=$(wait_window "Voice Command's" 60) || fail "the installed program's window did not open: $(cat "$work/orvane.log")"
# The program sets its icon just after the window shows; a machine busy with the rest of the suite may take
# a while, so the wait is as long as the one for the window itself. The icon's pixels run to many kilobytes
# of text: it is read whole before matching, since a `grep -q` that stops early would make xprop fail on
# the closed pipe and, under pipefail, the match look like a miss.
has_icon_32() {
    local icons
    icons=$(xprop -id "$main" _NET_WM_ICON 2>/dev/null) || return 1
    [[ $icons == *"Icon (32 x 32)"* ]]
}
for _ in $(seq 600); do
    has_icon_32 && break
    sleep 0.1
done
has_icon_32 || fail "the window has no 32 x 32 icon within 60 s"
sleep 1
speak "${added_command,,}"
wait_property "$main" _ORVANE_HEARD "$added_command" 15 ||
    fail "saying the added command was not heard; the phrase line shows '$(window_property "$main" _ORVANE_HEARD)': $(cat "$work/orvane.log")"
[ "$(window_property "$main" _ORVANE_SELECTED)" = "$added_command" ] || fail "the added command was not selected"
speak "serial number"
box=$(wait_window "Orvane" 20) || fail "saying 'serial number' opened no message box: $(cat "$work/orvane.log")"
[ "$(window_property "$box" _ORVANE_MESSAGE)" = "$fixture_serials" ] ||
    fail "the box says '$(window_property "$box" _ORVANE_MESSAGE)', expected '$fixture_serials'"
press_key "$box" Return
sleep 0.5
speak "exit"
wait_for_exit "$program_pid" 10 || fail "the installed program did not end on 'exit'"
[ "$exit_status" -eq 0 ] || fail "the installed program ended with status $exit_status"
phase_done "the installed program heard '$added_command', showed the serial '$fixture_serials' and ended on 'exit'"

# The serial for a desktop user: refused by default, allowed to the group once the snippet is enabled.
in_root useradd --create-home alice
if in_root runuser -u alice -- orvane-serial >"$work/serial.out" 2>&1; then
    fail "a normal user read the firmware tables by default: $(cat "$work/serial.out")"
fi
grep -q /sys/firmware/dmi/tables "$work/serial.out" || fail "the refusal does not name the tables: $(cat "$work/serial.out")"
apt_in_root apt-get install systemd-standalone-tmpfiles
in_root groupadd --system orvane
in_root usermod -a -G orvane alice
in_root install -D -m 644 /usr/share/orvane/orvane-firmware-tables.conf /etc/tmpfiles.d/orvane-firmware-tables.conf
in_root systemd-tmpfiles --create /etc/tmpfiles.d/orvane-firmware-tables.conf >"$work/tmpfiles.log" 2>&1 ||
    fail "systemd-tmpfiles failed: $(cat "$work/tmpfiles.log")"
serial=$(in_root runuser -u alice -- orvane-serial 2>&1) || fail "a member of the group cannot read the serial: $serial"
[ "$serial" = "$fixture_serials" ] || fail "orvane-serial as a member of the group printed '$serial'"
phase_done "orvane-serial: refused to a normal user, '$serial' for a member of the group orvane"

apt_in_root apt-get purge orvane
[ ! -e "$root/etc/orvane" ] || fail "purging the package left /etc/orvane"
# Drops the kept downloads that the registry no longer has, so the cache does not grow without end.
apt_in_root apt-get autoclean
phase_done "purged: /etc/orvane is gone"
echo "PASS: installed with apt-get in a fresh $suite root, heard the added command, kept the edit, purged clean"
