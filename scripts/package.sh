#!/usr/bin/env bash
# Builds the .deb from the build directory with CPack and checks it with lintian, which must
# report no errors. Prints the package's path on its last line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build_dir="$("$root/scripts/build.sh" | tail -n 1)"
rm -f "$build_dir"/nortavel_*.deb
(cd "$build_dir" && cpack -G DEB >&2)
package="$(ls "$build_dir"/nortavel_*.deb)"
dpkg-deb --info "$package" >&2
# Errors fail the build; warnings are listed.
lintian --fail-on error --tag-display-limit 0 "$package" >&2
echo "$package"
