#!/usr/bin/env bash
# Configures and builds Nortavel. Usage: scripts/build.sh [--sanitize] [TARGET...]
# With targets, builds only those (and what they need); without, everything, tests included.
# Prints the build directory on its last line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build_dir="$root/build"
sanitize=OFF
if [ "${1:-}" = "--sanitize" ]; then
    build_dir="$root/build-sanitize"
    sanitize=ON
    shift
fi

# Once configured, the build itself reruns CMake when a CMakeLists.txt changes.
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DNORTAVEL_SANITIZE="$sanitize" -DNORTAVEL_WERROR=ON >/dev/null
fi
targets=()
for target in "$@"; do
    targets+=(--target "$target")
done
cmake --build "$build_dir" "${targets[@]}" >&2
echo "$build_dir"
