#!/usr/bin/env bash
# Builds the .deb from the build directory with CPack and checks it with lintian, which must
# report no errors. Prints the package's path on its last line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The package is made from the whole build, whose tests need the test set.
"$root/scripts/install-deps.sh" test
build_dir="$("$root/scripts/build.sh" | tail -n 1)"
rm -f "$build_dir"/nortavel_*.deb
(cd "$build_dir" && cpack -G DEB >&2)
package="$(ls "$build_dir"/nortavel_*.deb)"
dpkg-deb --info "$package" >&2
# Errors fail the build; warnings are listed.
lintian --fail-on error --tag-display-limit 0 "$package" >&2

# The systemd user units as the package installs them, verified offline. Their copies name the
# package's programs where it was unpacked, so that the units' ExecStart is checked too, without
# a mount namespace (which a chroot whose / is not a mount point cannot make private).
unpacked="$(mktemp -d)"
runtime="$(mktemp -d)"
trap 'rm -rf "$unpacked" "$runtime"' EXIT
dpkg-deb -x "$package" "$unpacked"
mkdir "$unpacked/verify"
for unit in nortavel-service.socket nortavel-service.service; do
    sed "s|=/usr/bin/|=$unpacked/usr/bin/|" "$unpacked/usr/lib/systemd/user/$unit" \
        >"$unpacked/verify/$unit"
done
XDG_RUNTIME_DIR="$runtime" systemd-analyze --user verify \
    "$unpacked/verify/nortavel-service.socket" "$unpacked/verify/nortavel-service.service" >&2
echo "The user units in the package pass systemd-analyze --user verify" >&2
echo "$package"
