#!/bin/sh
# The instructions espeak-ng executes for the window's Save to Wave (speech_save's window save,
# three runs at each size), once with one worker and once with the parallel save's workers,
# counted by valgrind's callgrind inside espeak_Synth. Unlike the times, the count does not
# move with the machine's load: it tells the work that cutting the text into pieces adds apart
# from a machine that runs each of several busy cores slower.
#   bench/save_instructions.sh [BUILD_DIR [WORKERS [WORDS...]]]    (default: build 8 500 2000)
set -eu
build=${1:-build}
workers=${2:-8}
[ $# -gt 2 ] && shift 2 || set -- 500 2000
command -v valgrind >/dev/null || {
    echo "save_instructions.sh needs valgrind (apt-get install valgrind)" >&2
    exit 1
}
bin=$(cd "$build/bin" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Each worker the save starts runs under callgrind; its counts land in the folder of the run.
cat >"$tmp/talvira-synth" <<WRAPPER
#!/bin/sh
exec valgrind --tool=callgrind --toggle-collect=espeak_Synth \
    --callgrind-out-file="\$SAVE_COUNTS/callgrind.%p" "$bin/talvira-synth" "\$@"
WRAPPER
chmod +x "$tmp/talvira-synth"

# count WORKERS WORDS: the instructions of the save's workers, all together.
count() {
    out="$tmp/$2-$1"
    mkdir -p "$out"
    SAVE_COUNTS="$out" TALVIRA_SYNTH="$tmp/talvira-synth" TALVIRA_SAVE_WORKERS=$1 \
        SPEECH_SAVE_WINDOW_ONLY=1 "$bin/speech_save" "$2" >/dev/null 2>&1
    # The workers write their counts when they end, after the window's process.
    while pgrep -f "$out/" >/dev/null; do sleep 0.2; done
    total=0
    for file in "$out"/callgrind.*; do
        n=$(sed -n 's/^totals: //p' "$file")
        total=$((total + ${n:-0}))
    done
    echo "$total"
}

for words in "$@"; do
    one=$(count 1 "$words")
    many=$(count "$workers" "$words")
    awk -v one="$one" -v many="$many" -v words="$words" -v workers="$workers" 'BEGIN {
    printf "save-synthesis-instructions-%d: %.3f ratio (info: espeak-ng'"'"'s instructions in " \
           "the save with %d workers over one worker'"'"'s, %.0f against %.0f million; callgrind)\n",
           words, many / one, workers, many / 1e6, one / 1e6 }'
done
