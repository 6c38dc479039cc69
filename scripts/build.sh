#!/usr/bin/env bash
# Configures and builds Nortavel. Usage: scripts/build.sh [--sanitize | --lean] [TARGET...]
# With targets, builds only those (and what they need); without, everything, tests included.
# --lean configures a new build directory without the tests, benchmarks and tools, so that it
# needs only the packages for running (scripts/install-deps.sh run); a directory configured with
# them keeps them. Prints the build directory on its last line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build_dir="$root/build"
sanitize=OFF
everything=ON
if [ "${1:-}" = "--sanitize" ]; then
    build_dir="$root/build-sanitize"
    sanitize=ON
    shift
elif [ "${1:-}" = "--lean" ]; then
    everything=OFF
    shift
fi

# Once configured, the build itself reruns CMake when a CMakeLists.txt changes; a lean directory
# is configured again when everything is asked of it.
if [ ! -f "$build_dir/build.ninja" ] ||
    { [ "$everything" = ON ] && grep -qx 'NORTAVEL_BUILD_TESTS:BOOL=OFF' "$build_dir/CMakeCache.txt"; }; then
    # Installed under /usr, as the .deb installs it: the user units name the programs there.
    # Quiet when it works; CMake's own words, which name a missing package, when it does not.
    if ! configure_log="$(cmake -S "$root" -B "$build_dir" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
        -DNORTAVEL_SANITIZE="$sanitize" -DNORTAVEL_WERROR=ON -DNORTAVEL_BUILD_TESTS="$everything" \
        -DNORTAVEL_BUILD_BENCH="$everything" -DNORTAVEL_BUILD_TOOLS="$everything" 2>&1)"; then
        printf '%s\n' "$configure_log" >&2
        echo "scripts/build.sh: configuring failed; scripts/install-deps.sh test installs what" \
            "every build needs" >&2
        exit 1
    fi
fi
targets=()
for target in "$@"; do
    targets+=(--target "$target")
done
cmake --build "$build_dir" "${targets[@]}" >&2
echo "$build_dir"
