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

# The systemd user units as the package installs them, verified offline: in a mount namespace of
# its own, the package's programs show in /usr/bin, so that the units' ExecStart is checked too.
unpacked="$(mktemp -d)"
runtime="$(mktemp -d)"
trap 'rm -rf "$unpacked" "$runtime"' EXIT
dpkg-deb -x "$package" "$unpacked"
units=("$unpacked"/usr/lib/systemd/user/nortavel-service.socket
    "$unpacked"/usr/lib/systemd/user/nortavel-service.service)
unshare --mount sh -c 'mount -t overlay overlay -o "lowerdir=$1/usr/bin:/usr/bin" /usr/bin &&
    shift && XDG_RUNTIME_DIR="$0" systemd-analyze --user verify "$@"' \
    "$runtime" "$unpacked" "${units[@]}" >&2
echo "The user units in the package pass systemd-analyze --user verify" >&2
echo "$package"
