#!/usr/bin/env bash
# Installs the build into a prefix of its own (no root, nothing outside it), checks that
# the settings file and the samples landed in that prefix and point at it, and starts the
# installed program, which must find its workers there and speak.
#   prefix-install.sh BUILD_DIR
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
prefix="$build/prefix-check/installed"
rm -rf "$build/prefix-check"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
settings="$prefix/etc/xdg/talvira/speech.conf"
[ -f "$settings" ] || fail "no settings file at $settings"
grep -qx "SDKPath=$prefix/share/talvira/" "$settings" ||
    fail "the settings name another data folder: $(cat "$settings")"
[ -f "$prefix/share/talvira/samples/common/english.txt" ] || fail "no samples under the prefix"
[ -x "$prefix/bin/talvira-say" ] || fail "no talvira-say under the prefix"
for worker in talvira-synth talvira-flite talvira-festival; do
    [ -x "$prefix/libexec/talvira/$worker" ] || fail "no $worker under the prefix"
done
# Every file the install wrote is inside the prefix.
while read -r file; do
    case "$file" in "$prefix"/*) ;; *) fail "installed outside the prefix: $file" ;; esac
done <"$build/install_manifest.txt"
echo "prefix layout: passed"

# Only the prefix's own workers: a worker beside the program or named by the environment
# would hide a wrong look-up.
unset TALVIRA_SYNTH TALVIRA_FLITE TALVIRA_FESTIVAL
# The command line needs no display: it speaks into a file with the prefix's workers.
echo "Installed where it was asked to be." |
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/talvira-say" -q \
        -o "$build/prefix-check/said.wav" || fail "the installed talvira-say failed"
[ "$(stat -c %s "$build/prefix-check/said.wav")" -gt 20000 ] || fail "talvira-say wrote no speech"
echo "talvira-say from the prefix: passed"
"$here/speaks.sh" "$prefix/bin/talvira" "$build/prefix-check/run"
