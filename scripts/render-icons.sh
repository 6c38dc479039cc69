#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG (needs rsvg-convert, Debian's librsvg2-bin).
# Run after changing packaging/icons/hicolor/scalable/apps/org.nortavel.Nortavel.svg and commit
# the PNG files with it.
set -euo pipefail
icons="$(cd "$(dirname "${BASH_SOURCE[0]}")/../packaging/icons/hicolor" && pwd)"
name=org.nortavel.Nortavel
for size in 16 24 32 48 64 128 256; do
    mkdir -p "$icons/${size}x${size}/apps"
    rsvg-convert --width "$size" --height "$size" "$icons/scalable/apps/$name.svg" \
        --output "$icons/${size}x${size}/apps/$name.png"
done
