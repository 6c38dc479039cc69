# Figures of the service's benchmark parts (bench/service.d), for them to source.
# wrk_report: the done() hook of a wrk script: one line "RESULT requests duration_us p50_us p99_us
#   max_us errors".
# run_wrk SCRIPT CONNECTIONS URL: one wrk run of $seconds with $wrk_threads threads (default 4),
#   under $client_pin (a taskset command, or empty); prints "req/s p50_us p99_us max_us errors".
# summary FILE: of such lines, the median req/s, p50 and p99, the largest max and the errors.
# spread FILE: min, median and max of its numbers.
# verdict VALUE GOAL: "met" when VALUE >= GOAL, else "missed".
# load_average: the machine's load average over 1, 5 and 15 minutes.
# pin_processors SERVER_CPUS CLIENT_CPUS: pins this shell, and so every server it starts from then
#   on, to SERVER_CPUS (a taskset list); sets client_pin to the command that runs a client on
#   CLIENT_CPUS, and client_threads and wrk_threads to how many processors those are.
# start_journaled_service BUILD_DIR WORK_DIR [SERVICE OPTIONS...]: the service as its user unit
#   runs it (--idle-exit 60, the access log on standard error), its standard error read from a
#   pipe into WORK_DIR/access.log as the journal reads it (start_local_service sets service_pid
#   and service_url). stop_journaled_service stops both; safe when nothing was started.

# shellcheck disable=SC2034 # used by the parts that source this
wrk_report='done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT %d %d %d %d %d %d\n", summary.requests, summary.duration,
    latency:percentile(50), latency:percentile(99), latency.max,
    e.connect + e.read + e.write + e.status + e.timeout))
end'

run_wrk() {
    # shellcheck disable=SC2086 # client_pin is a command and its words
    ${client_pin:-} wrk -t"${wrk_threads:-4}" -c"$2" -d"${seconds}s" --timeout 10s -s "$1" "$3" |
        awk '/^RESULT/ { printf "%.0f %d %d %d %d\n", $2 / ($3 / 1e6), $4, $5, $6, $7 }'
}

summary() {
    sort -n -k1,1 "$1" | awk '{ r[NR] = $1 } END { printf "%s ", r[int((NR + 1) / 2)] }'
    sort -n -k2,2 "$1" | awk '{ r[NR] = $2 } END { printf "%s ", r[int((NR + 1) / 2)] }'
    sort -n -k3,3 "$1" | awk '{ r[NR] = $3 } END { printf "%s ", r[int((NR + 1) / 2)] }'
    awk '{ if ($4 > m) m = $4; e += $5 } END { printf "%d %d\n", m, e }' "$1"
}

spread() {
    sort -n "$1" | awk '{ r[NR] = $1 } END { printf "%.3f %.3f %.3f\n", r[1], r[int((NR + 1) / 2)], r[NR] }'
}

verdict() {
    awk -v v="$1" -v g="$2" 'BEGIN { print (v >= g ? "met" : "missed") }'
}

load_average() {
    cut -d' ' -f1-3 /proc/loadavg
}

pin_processors() {
    client_threads="$(tr ',' '\n' <<<"$2" | awk -F- '{ n += (NF == 2 ? $2 - $1 + 1 : 1) } END { print n }')"
    client_pin="taskset -c $2"
    wrk_threads="$client_threads"
    taskset -cp "$1" $$ >/dev/null
}

journal_pid=""
start_journaled_service() {
    local build_dir="$1" work_dir="$2"
    shift 2
    mkfifo "$work_dir/stderr"
    cat "$work_dir/stderr" >"$work_dir/access.log" &
    journal_pid=$!
    service_stderr="$work_dir/stderr" start_local_service "$build_dir" "$work_dir" \
        --idle-exit 60 "$@" || { cat "$work_dir/access.log" >&2; return 1; }
}

stop_journaled_service() {
    stop_local_service
    if [ -n "$journal_pid" ]; then
        # The service's end closes the pipe; a reader still waiting for a service that never
        # opened it would wait for ever.
        timeout 5 tail --pid="$journal_pid" -f /dev/null || kill "$journal_pid" 2>/dev/null || true
        wait "$journal_pid" 2>/dev/null || true
        journal_pid=""
    fi
}
