# Starting and stopping nortavel-service on a free loopback port, for the benchmark and the page
# check to source (the app finds or starts its own local default, src/submission/local_service).
# new_service_key: sets and exports NORTAVEL_SERVICE_API_KEY to a fresh random key, which goes to
# the service in the environment only.
# start_local_service BUILD_DIR WORK_DIR [SERVICE OPTIONS...]: starts it with that key (and the
# caller's TZ), then sets service_pid and service_url ("http://127.0.0.1:PORT"). Give it
# --database or --in-memory: its default database is the user's own. Its standard error goes to
# WORK_DIR/service.log with its output, or to the file or pipe named by service_stderr when set.
# stop_local_service: stops it again; safe to call when nothing was started.
# write_key_header FILE: writes "Api-Key: KEY" to FILE, readable by us alone, for curl -H @FILE:
# on curl's command line the key would show in ps to every user.

service_pid=""
service_url=""

new_service_key() {
    NORTAVEL_SERVICE_API_KEY="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    export NORTAVEL_SERVICE_API_KEY
}

write_key_header() {
    (umask 077 && printf 'Api-Key: %s\n' "$NORTAVEL_SERVICE_API_KEY" >"$1")
}

start_local_service() {
    local build_dir="$1" work_dir="$2"
    shift 2
    : >"$work_dir/service.log"
    "$build_dir/bin/nortavel-service" --port 0 "$@" >>"$work_dir/service.log" \
        2>>"${service_stderr:-$work_dir/service.log}" &
    service_pid=$!
    for _ in $(seq 100); do
        service_url="$(sed -n 's/^Listening on \(http[^ ]*\) (port [0-9]*)$/\1/p' "$work_dir/service.log")"
        [ -n "$service_url" ] && return 0
        kill -0 "$service_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "The local countdown service did not start:" >&2
    cat "$work_dir/service.log" >&2
    return 1
}

stop_local_service() {
    if [ -n "$service_pid" ]; then
        kill -TERM "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
        service_pid=""
    fi
}
