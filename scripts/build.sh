#!/usr/bin/env bash
# Configures and builds Nortavel. Usage: scripts/build.sh [--sanitize]
# Prints the build directory on its last line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build_dir="$root/build"
sanitize=OFF
if [ "${1:-}" = "--sanitize" ]; then
    build_dir="$root/build-sanitize"
    sanitize=ON
fi

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNORTAVEL_SANITIZE="$sanitize" -DNORTAVEL_WERROR=ON >/dev/null
cmake --build "$build_dir" >&2
echo "$build_dir"
