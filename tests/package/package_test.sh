#!/usr/bin/env bash
# The Debian package, built from this build tree. Always: its contents. As root (as CI runs): installed on this
# machine with apt, mac.txt put in by hand and taken in by an upgrade, the program started as a new member of the
# group under an X server until its window is there, then removed and purged with the data kept.
# Usage: package_test.sh <build folder>
set -euo pipefail
build=$(realpath "$1")
pkg=mac-writer
group=mac-writer
dir=/opt/mac-writer
journals=/var/lib/mac-writer
title="DID ezedoza da dedi"

work=$(mktemp -d)
chmod 755 "$work"
installed=0 user="" xpid="" ppid_=""
cleanup() {
    set +e
    [ -n "$ppid_" ] && kill "$ppid_" 2>/dev/null && wait "$ppid_" 2>/dev/null
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
    if [ "$installed" = 1 ]; then
        dpkg --purge "$pkg" >/dev/null 2>&1
        rm -rf "$dir" "$journals"
        [ -n "$user" ] && userdel -r "$user" >/dev/null 2>&1
        groupdel "$group" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { echo "== $*"; }
# mode owner:group of a path
perms() { stat -c '%a %U:%G' "$1"; }
expect_perms() {
    local got
    got=$(perms "$1")
    [ "$got" = "$2" ] || fail "$1 is $got, expected $2"
}

step "building the package"
cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)

step "contents"
dpkg-deb -c "$deb" >"$work/contents"
cat "$work/contents"
entry() { awk -v p="./$1" '$6 == p { print $1, $2 }' "$work/contents"; }
[ "$(entry opt/mac-writer/)" = "drwxr-xr-x root/root" ] || fail "the program folder is not a root-owned 0755 folder"
programs=(mac-writer)
[ -x "$build/tools/mac-station/mac-station" ] && programs+=(mac-station)
for program in "${programs[@]}"; do
    [ "$(entry opt/mac-writer/$program)" = "-rwxr-xr-x root/root" ] || fail "$program missing or not 0755 root"
done
# The test tools stay in the build folder: a line has no use for them.
for tool in devsim vtdump vtscreen; do
    ! grep -q "/$tool\$" "$work/contents" || fail "the package carries the test tool $tool"
done
doc=usr/share/doc/mac-writer
[ "$(entry $doc/copyright)" = "-rw-r--r-- root/root" ] || fail "no copyright file"
[ "$(entry $doc/changelog.gz)" = "-rw-r--r-- root/root" ] || fail "no changelog"
for program in "${programs[@]}"; do
    grep -q "^l.* \./usr/bin/$program -> /opt/mac-writer/$program\$" "$work/contents" ||
        fail "no launcher of $program on the PATH"
done
[ -n "$(entry usr/share/applications/mac-writer.desktop)" ] || fail "no desktop entry"
[ -n "$(entry usr/share/pixmaps/mac-writer.xpm)" ] || fail "no icon"
[ -n "$(entry usr/share/icons/hicolor/scalable/apps/mac-writer.svg)" ] || fail "no icon in the icon theme"
for program in "${programs[@]}"; do
    [ "$(entry usr/share/man/man1/$program.1.gz)" = "-rw-r--r-- root/root" ] || fail "no manual page of $program"
done
! grep -Eq 'mac\.txt|mac-record' "$work/contents" || fail "the package carries data files"
awk '$1 !~ /^l/ && $2 != "root/root"' "$work/contents" | grep . && fail "files not owned by root"
awk '$1 !~ /^l/ && (substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w")' "$work/contents" | grep . &&
    fail "group- or world-writable files"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for d in libc6 libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins fonts-liberation fonts-nanum; do
    [[ ", $depends," == *", $d"[\ ,]* ]] || fail "Depends lacks $d"
done
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
    [ -x "$work/control/$script" ] || fail "no executable $script"
    sh -n "$work/control/$script" || fail "$script does not parse"
done
dpkg-deb -x "$deb" "$work/root"
zcat "$work/root/$doc/changelog.gz" | head -n 1 | grep -q "^mac-writer (" || fail "the changelog does not parse"
grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/" "$work/root/$doc/copyright" ||
    fail "the copyright file is not machine-readable"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$work/root/usr/share/applications/mac-writer.desktop" || fail "desktop entry invalid"
fi
for program in "${programs[@]}"; do
    page="$work/root/usr/share/man/man1/$program.1.gz"
    zcat "$page" | grep -q "^\.TH ${program^^} 1 " || fail "the manual page of $program has no title line"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
        fail "man cannot show the page of $program"
    [ -z "$warnings" ] || fail "the manual page of $program: $warnings"
done
step "lintian"
command -v lintian >/dev/null || fail "lintian missing (scripts/deps.sh installs it)"
# Errors and warnings fail; what lintian only mentions (I, P, N) does not. Status 1 is "found errors".
status=0
lintian -EvIL +pedantic "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v '^N: ' "$work/lintian.log" || true
[ "$status" -le 1 ] || fail "lintian could not check the package (status $status)"
! grep -E '^[EW]: ' "$work/lintian.log" >/dev/null || fail "lintian reports errors or warnings"

if [ "$(id -u)" != 0 ]; then
    echo "not root: contents checked, installation left out"
    exit 0
fi

# One installation at a time on this machine: another build folder's run of this test (another checkout, a
# sanitizer pass) installs the same package, group and folders. Held until this script ends, after the cleanup.
exec 9>/run/lock/mac-writer-package-test.lock
flock -w 600 9 || fail "another run of this test held the installation for 10 minutes"

# This machine's own installation and data are never touched.
dpkg -s "$pkg" >/dev/null 2>&1 && fail "$pkg is installed on this machine already; remove it first"
[ -e "$dir" ] && fail "$dir exists already; it may hold real data"
[ -e "$journals" ] && fail "$journals exists already; it may hold real journals"
getent group "$group" >/dev/null && fail "group $group exists already"
command -v Xvfb >/dev/null || fail "Xvfb missing (scripts/deps.sh installs it)"

apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q "$@" >>"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get $*"; }; }

step "installing"
installed=1
apt install "$deb"
getent group "$group" >/dev/null || fail "postinst made no group $group"
expect_perms "$dir" "755 root:root"
expect_perms "$dir/mac-writer" "755 root:root"
expect_perms "$dir/mac-record.csv" "664 root:$group"
expect_perms "$journals" "2770 root:$group"
[ "$(readlink -f "$(command -v mac-writer)")" = "$dir/mac-writer" ] || fail "mac-writer on the PATH is not the package's"
if [[ " ${programs[*]} " == *" mac-station "* ]]; then
    mac-station --help >/dev/null || fail "the installed mac-station does not run"
fi

step "mac.txt put in by hand, then an upgrade"
address=001122AABB07
printf '%s\n' "$address" >"$dir/mac.txt"
chmod 0644 "$dir/mac.txt"
record='time,station,port,address,event,sent,total,detail
2026-12-15T13:20:08.123Z,line3,/dev/ttyUSB0,001122AABB06,sent,18,18,'
printf '%s\n' "$record" >"$dir/mac-record.csv"
apt install --reinstall "$deb"
[ "$(cat "$dir/mac.txt")" = "$address" ] || fail "the upgrade changed mac.txt"
[ "$(cat "$dir/mac-record.csv")" = "$record" ] || fail "the upgrade changed the record"
expect_perms "$dir/mac.txt" "664 root:$group"
expect_perms "$dir" "755 root:root"
expect_perms "$dir/mac-writer" "755 root:root"

step "started by a new member of $group"
user=mwpkg$$
useradd -m -d "$work/home" -G "$group" -s /bin/sh "$user"
mkfifo "$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" &
xpid=$!
read -r -t 30 display <"$work/display" || fail "Xvfb gave no display"
setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i HOME="$work/home" PATH=/usr/bin:/bin DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
    mac-writer >"$work/program.log" 2>&1 &
ppid_=$!
# Bounded wait for the window to be mapped with its caption.
deadline=$((SECONDS + 60))
until xwininfo -display ":$display" -root -tree 2>/dev/null | grep -q "\"$title\""; do
    kill -0 "$ppid_" 2>/dev/null || { cat "$work/program.log"; fail "the program ended before its window showed"; }
    [ $SECONDS -lt $deadline ] || { cat "$work/program.log"; fail "no window \"$title\" within 60 s"; }
    sleep 0.2
done
# As a member of the group it holds mac.txt open for writing.
fdinfo=""
for fd in /proc/"$ppid_"/fd/*; do
    [ "$(readlink "$fd")" != "$dir/mac.txt" ] || fdinfo=$(cat /proc/"$ppid_"/fdinfo/"${fd##*/}")
done
[ -n "$fdinfo" ] || fail "the program did not open $dir/mac.txt"
flags=$(awk '/^flags:/ { print $2 }' <<<"$fdinfo")
(( (8#$flags & 3) == 2 )) || fail "mac.txt is open with flags $flags, not for reading and writing"
kill "$ppid_"
wait "$ppid_" 2>/dev/null || true
ppid_=""

step "removal and purge keep the data"
apt remove "$pkg"
[ ! -e "$dir/mac-writer" ] || fail "removal left the program"
[ ! -e /usr/bin/mac-writer ] || fail "removal left the launcher"
[ "$(cat "$dir/mac.txt")" = "$address" ] || fail "removal changed mac.txt"
[ "$(cat "$dir/mac-record.csv")" = "$record" ] || fail "removal changed the record"
dpkg --purge "$pkg" >>"$work/apt.log" 2>&1 || fail "purge"
[ "$(cat "$dir/mac.txt")" = "$address" ] || fail "purge removed mac.txt"
[ -f "$dir/mac-record.csv" ] || fail "purge removed the record"
# Nothing but a station of this package writes there; the tests' own stations never do.
[ ! -e "$journals" ] || fail "purge left $journals: $(ls -A "$journals")"
echo "package installed, started, upgraded and removed"
