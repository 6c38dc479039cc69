#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR under /usr and checks what menus, software centres and
# man read there: every file in place, the desktop entry and the metainfo valid, the icon in each
# size it claims, the manual pages clean, and the installed programs running.
# Usage: check_install_tree.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build_dir="$1" source_dir="$2" version="$3"
id=org.nortavel.Nortavel
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build_dir" --prefix /usr >/dev/null
usr="$stage/usr"
failures=0

check() { # check DESCRIPTION COMMAND...
    local description="$1" output
    shift
    if output="$("$@" 2>&1)"; then
        echo "PASS  $description"
    else
        echo "FAIL  $description"
        [ -n "$output" ] && sed 's/^/      /' <<<"$output"
        failures=$((failures + 1))
    fi
}

# No output at all: man's warnings about the page's markup go to standard error.
renders_cleanly() {
    local warnings
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || { echo "$warnings"; return 1; }
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$1" 2>/dev/null | grep -q "$2"
}

png_size_is() { file "$1" | grep -q "PNG image data, $2 x $2,"; }

exec_program_installed() { # the desktop entry starts a program of this package
    local program
    program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$1")"
    [ -x "$usr/bin/$(basename "$program")" ] || { echo "Exec=$program is not in /usr/bin"; return 1; }
}

# The instance name of the installed app's window on X11 (the first part of its WM_CLASS), read
# under an X server of our own.
window_instance_name() {
    command -v Xvfb >/dev/null && command -v xprop >/dev/null ||
        { echo "Xvfb and xprop are needed (scripts/install-deps.sh installs them)"; return 1; }
    local said="$stage/display" xvfb app id="" name="" number=""
    # Xvfb writes its display number once it accepts clients.
    mkfifo "$said"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$said" 2>/dev/null &
    xvfb=$!
    read -r -t 30 number <"$said" || true
    local display=":$number"
    DISPLAY="$display" QT_QPA_PLATFORM=xcb "$usr/bin/nortavel" >/dev/null 2>&1 &
    app=$!
    # Nothing here can wait on X events: the window tree is looked at until it has the window.
    local deadline=$((SECONDS + 30))
    while [ -n "$number" ] && [ -z "$id" ] && [ "$SECONDS" -lt "$deadline" ]; do
        id="$(DISPLAY="$display" xwininfo -root -tree 2>/dev/null |
            sed -n 's/^ *\(0x[0-9a-f]*\) "Nortavel".*/\1/p' | head -n 1)"
        [ -n "$id" ] || sleep 0.1
    done
    [ -n "$id" ] && name="$(DISPLAY="$display" xprop -id "$id" WM_CLASS |
        sed -n 's/^WM_CLASS(STRING) = "\([^"]*\)".*/\1/p')"
    kill "$app" "$xvfb" 2>/dev/null
    wait "$app" "$xvfb" 2>/dev/null
    [ -n "$name" ] || { echo "no window of the installed nortavel appeared"; return 1; }
    echo "$name"
}

startup_class_is_window_class() { # menus match the window to its entry on X11 by this name
    local class instance
    class="$(sed -n 's/^StartupWMClass=//p' "$1")"
    instance="$(window_instance_name)" || { echo "$instance"; return 1; }
    [ -n "$class" ] && [ "$class" = "$instance" ] ||
        { echo "StartupWMClass=$class, window instance $instance"; return 1; }
}

recommends() { # the .deb that CPack builds from this build recommends the package
    sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake" |
        tr ',' '\n' | sed 's/^ *//' | grep -qx "$1"
}

screenshots_in_docs() { # every screenshot in the metainfo is one of the files in docs/
    local name found=0
    for name in $(grep -o '<image>[^<]*</image>' "$1" | sed 's|.*/\([^/<]*\)</image>|\1|'); do
        [ -f "$source_dir/docs/$name" ] || { echo "no docs/$name"; return 1; }
        found=$((found + 1))
    done
    [ "$found" -gt 0 ]
}

for file in bin/nortavel bin/nortavel-service \
    "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" \
    "share/icons/hicolor/scalable/apps/$id.svg" \
    share/man/man1/nortavel.1.gz share/man/man1/nortavel-service.1.gz \
    share/doc/nortavel/nortavel.conf.sample share/doc/nortavel/copyright; do
    check "installs /usr/$file" test -s "$usr/$file"
done
for size in 16 24 32 48 64 128 256; do
    check "the ${size}x${size} icon is $size pixels square" \
        png_size_is "$usr/share/icons/hicolor/${size}x${size}/apps/$id.png" "$size"
done

desktop="$usr/share/applications/$id.desktop"
metainfo="$usr/share/metainfo/$id.metainfo.xml"
check "desktop-file-validate accepts the desktop entry" desktop-file-validate "$desktop"
check "the desktop entry names the icon" grep -qx "Icon=$id" "$desktop"
check "the desktop entry starts an installed program" exec_program_installed "$desktop"
check "the desktop entry's StartupWMClass is the window's class on X11" \
    startup_class_is_window_class "$desktop"
check "the package recommends the Wayland platform plugin" recommends qt6-wayland
check "appstreamcli validate accepts the metainfo" \
    appstreamcli validate --no-net --pedantic --explain "$metainfo"
check "the metainfo launches the desktop entry" \
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo"
check "the metainfo states the licence" grep -q '<project_license>MIT</project_license>' "$metainfo"
check "the metainfo shows the screenshots in docs/" screenshots_in_docs "$metainfo"
check "the copyright file holds the MIT licence" \
    grep -q 'Permission is hereby granted, free of charge' "$usr/share/doc/nortavel/copyright"
check "man nortavel renders without warnings" \
    renders_cleanly "$usr/share/man/man1/nortavel.1.gz" "secret-tool store"
check "man nortavel-service renders without warnings" \
    renders_cleanly "$usr/share/man/man1/nortavel-service.1.gz" "--version"
check "the installed nortavel-service prints its version" \
    test "$("$usr/bin/nortavel-service" --version)" = "nortavel-service $version"

echo "$failures failed"
exit $((failures > 0))
