#!/usr/bin/env bash
# Starts an installed Talvira as a user would, on a private X server (Xvfb) with a private
# PulseAudio server whose only sink is a null sink, presses Speak (Гапир) with the mouse and
# checks that speech is heard on the sink's monitor. Everything it starts ends with it.
#   speaks.sh PROGRAM WORK_FOLDER [SCREENSHOT_PREFIX]
# With SCREENSHOT_PREFIX, it also saves PREFIX-speaking.png (the window while it speaks) and
# PREFIX-log.png (spoken again with every engine event logged).
# Needs Xvfb, xdotool, dbus-daemon, pulseaudio and parec (pulseaudio-utils); import (imagemagick) for
# screenshots.
set -euo pipefail
program="$1"
work="$2"
shots="${3:-}"
rm -rf "$work"
mkdir -p "$work/runtime" "$work/config" "$work/home"
chmod 700 "$work/runtime"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # What has not ended after two seconds is killed.
    for _ in $(seq 20); do
        alive=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ "$alive" -eq 0 ] && break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do echo "--- $log" >&2; tail -n 20 "$log" >&2; done
    exit 1
}
# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
    local tries="$1"
    shift
    for _ in $(seq "$tries"); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    return 1
}

export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" HOME="$work/home"
unset DBUS_SESSION_BUS_ADDRESS PULSE_RUNTIME_PATH QT_QPA_PLATFORM
export PULSE_SERVER="unix:$work/native"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --realtime=no \
    --high-priority=no --log-target="file:$work/pulseaudio.log" \
    -L "module-null-sink sink_name=talvira_null sink_properties=device.description=Talvira-Null-Sink" \
    -L "module-native-protocol-unix socket=$work/native auth-anonymous=1" &
pids+=($!)
wait_for 200 pactl list short sinks || fail "the sound server did not start"

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 100 grep -q '[0-9]' "$work/display" || fail "no X server could be started"
display=":$(tr -dc '0-9' <"$work/display")"
export DISPLAY="$display"

parec --latency-msec=10 --rate=22050 --channels=1 --format=s16le -d talvira_null.monitor \
    --raw >"$work/heard.raw" 2>"$work/parec.log" &
pids+=($!)

# A desktop session has its bus. Without one, libdbus forks to launch one for the X display,
# and in a sanitizer build that fork of a threaded program can hang before it runs anything,
# holding the window back.
dbus-daemon --session --nofork --address="unix:path=$work/bus" --print-address=3 \
    3>"$work/bus-address" >"$work/dbus.log" 2>&1 &
pids+=($!)
wait_for 100 test -s "$work/bus-address" || fail "no session bus could be started"
export DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$work/bus-address")"

"$program" >"$work/talvira.log" 2>&1 &
talvira=$!
pids+=($talvira)
window=""
# A sanitizer build on a loaded machine takes its time to come up.
for _ in $(seq 600); do
    window="$(xdotool search --onlyvisible --name '.' 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    kill -0 "$talvira" 2>/dev/null || fail "the program ended at start-up"
    sleep 0.1
done
[ -n "$window" ] || fail "no window came up"
# The workers are spawned at start-up; give them and the device list a moment.
sleep 1
kill -0 "$talvira" 2>/dev/null || fail "the program ended after its window came up"

geometry="$(xdotool getwindowgeometry "$window" | tr -s ' \n' ' ')"
# Гапир (SpeakBtn) spans x 448..531 and y 4..27 below the menu bar.
before=$(stat -c %s "$work/heard.raw")
xdotool mousemove --window "$window" 490 40 click 1
sleep 1.5
if [ -n "$shots" ]; then
    import -window "$window" "$shots-speaking.png"
    sleep 3
    # жараён (chkShowEvents) at (303..403, 296..313): every engine event goes to the log.
    xdotool mousemove --window "$window" 309 304 click 1
    sleep 0.3
    xdotool mousemove --window "$window" 490 40 click 1
    sleep 1.2
    import -window "$window" "$shots-log.png"
    sleep 1.3
fi

# 10 ms blocks of what was recorded after the click whose RMS is above a null sink's silence
# (exact zeros), in 16-bit sample units.
loud_blocks() {
    tail -c +$((before + 1)) "$work/heard.raw" | od -An -td2 -w2 -v |
        awk '{ sum += $1 * $1; if (++n == 220) { if (sum / n > 900) loud++; sum = 0; n = 0 } }
             END { print loud + 0 }'
}
# A second of speech, within half a minute.
loud=0
for _ in $(seq 60); do
    loud="$(loud_blocks)"
    [ "$loud" -ge 100 ] && break
    kill -0 "$talvira" 2>/dev/null || fail "the program ended while speaking"
    sleep 0.5
done
echo "window $geometry; $((loud * 10)) ms of sound heard after the click"
[ "$loud" -ge 100 ] || fail "no speech was heard (${loud}0 ms of sound)"
kill -0 "$talvira" 2>/dev/null || fail "the program ended after speaking"
echo "speaks: passed"
