#!/usr/bin/env bash
# Builds the Debian package from the build folder (cpack -G DEB), checks its name and the
# dependencies dpkg-shlibdeps computed, unpacks it into a folder of its own (dpkg-deb -x),
# runs the desktop's validators and lintian (where installed: no errors) there, and starts
# the unpacked program, which must speak.
#   deb-package.sh BUILD_DIR
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$build/package-check"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >cpack.log 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
arch="$(dpkg --print-architecture)"
deb="$work/talvira_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); made: $(ls "$work"/*.deb 2>/dev/null)"

depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for library in libqt6widgets6 libespeak-ng1 libflite1 libpulse0 libsndfile1 libsoxr0 libc6; do
    [[ ", $depends," == *", $library"[\ ,]* ]] || fail "Depends lacks $library"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/talvira usr/bin/talvira-say usr/libexec/talvira/talvira-synth usr/libexec/talvira/talvira-flite \
    usr/libexec/talvira/talvira-festival \
    usr/share/applications/io.github.talvira.Talvira.desktop \
    usr/share/metainfo/io.github.talvira.Talvira.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/io.github.talvira.Talvira.svg \
    usr/share/icons/hicolor/48x48/apps/io.github.talvira.Talvira.png \
    usr/share/man/man1/talvira.1.gz usr/share/man/man1/talvira-say.1.gz usr/share/doc/talvira/copyright \
    usr/share/doc/talvira/changelog.gz etc/xdg/talvira/speech.conf \
    usr/share/talvira/samples/common/english.txt; do
    [ -e "$root/$file" ] || fail "the package lacks /$file"
done
grep -qx "SDKPath=/usr/share/talvira/" "$root/etc/xdg/talvira/speech.conf" ||
    fail "the settings name another folder: $(cat "$root/etc/xdg/talvira/speech.conf")"
[ "$(dpkg-deb -I "$deb" conffiles)" = "/etc/xdg/talvira/speech.conf" ] ||
    fail "the settings file is not a conffile"

out="$(desktop-file-validate "$root/usr/share/applications/io.github.talvira.Talvira.desktop" 2>&1)" ||
    fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/io.github.talvira.Talvira.metainfo.xml" ||
    fail "appstreamcli validate"
appstreamcli validate-tree --no-net "$root/usr" || fail "appstreamcli validate-tree"
echo "validators: passed"

if command -v lintian >/dev/null; then
    # Warnings are printed, errors fail.
    lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
    cat "$work/lintian.log"
    if grep -q '^E: ' "$work/lintian.log"; then fail "lintian found errors"; fi
    echo "lintian: passed"
else
    echo "lintian: not installed, skipped"
fi

# The unpacked program is an install under the prefix $root/usr: it must find its workers
# there, and its settings where the package put them.
unset TALVIRA_SYNTH TALVIRA_FLITE TALVIRA_FESTIVAL
export XDG_CONFIG_DIRS="$root/etc/xdg"
echo "Unpacked and speaking." |
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/talvira-say" -q \
        -o "$work/said.wav" || fail "the unpacked talvira-say failed"
[ "$(stat -c %s "$work/said.wav")" -gt 20000 ] || fail "talvira-say wrote no speech"
"$here/speaks.sh" "$root/usr/bin/talvira" "$work/run"
