#!/usr/bin/env bash
# Makes the screenshots the metainfo shows, from the real program: started on a private X
# server with a private sound server, Speak pressed, the window taken while it speaks
# (docs/screenshots/speaking.png) and again while it speaks with every engine event logged
# (docs/screenshots/log.png).
#   tools/screenshots.sh [PROGRAM]   (default: build-run/bin/talvira, as scripts/run builds it)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-$here/build-run/bin/talvira}"
out="$here/docs/screenshots"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
"$here/tests/install/speaks.sh" "$program" "$work/run" "$work/shot"
for name in speaking log; do
    # No time chunks: the same picture gives the same bytes.
    convert "$work/shot-$name.png" -strip -define png:exclude-chunks=date,time "$out/$name.png"
done
echo "wrote $out/speaking.png and $out/log.png"
