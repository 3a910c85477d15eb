#!/usr/bin/env bash
# Soak of the whole road: the real service on a busy simulated machine, a client polling and switching at random,
# a hostile peer sending random frames. Afterwards: no crash, RSS growth under 5 MB, counters equal to the bytes the
# machine moved, no filter left after the stop. Prints the figures; exits non-zero on any failure.
#   tests/soak/soak.sh [seconds] [build directory]     (60 s and build/ by default)
set -uo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${2:-${LORVANTA_BUILD_DIR:-$root/build}}"
service="$build/service/LorvantaService"
peer="$build/tests/soak/soak_peer"
for program in "$service" "$peer"; do
    [ -x "$program" ] || { echo "soak: $program missing (build first)" >&2; exit 2; }
done
if [ "$seconds" -lt 30 ]; then
    echo "soak: at least 30 seconds (the scenario's first and last 10 are quiet)" >&2
    exit 2
fi

work="$(mktemp -d /tmp/lorvanta-soak.XXXXXX)"
chmod 700 "$work"
export XDG_RUNTIME_DIR="$work/runtime" LORVANTA_PLATFORM=sim QT_QPA_PLATFORM=offscreen
mkdir -m 700 "$XDG_RUNTIME_DIR"
export LORVANTA_SIM_SCENARIO="$work/scenario.json"
failures=0
fail() { echo "soak: FAIL: $*"; failures=$((failures + 1)); }
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    [ "${LORVANTA_SOAK_KEEP:-}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

"$peer" scenario "$LORVANTA_SIM_SCENARIO" "$seconds" "$(id -u)" || exit 2

# The control server's and the protocol's lines in full: they tell which frames and peers were refused and why.
QT_LOGGING_RULES="lorvanta.service.debug=true;lorvanta.protocol.debug=true" "$service" -exec >"$work/service.log" 2>&1 &
service_pid=$!
pids+=("$service_pid")
socket="$XDG_RUNTIME_DIR/com.vorka-networks.Lorvanta.control"
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { cat "$work/service.log"; fail "the service did not listen"; exit 1; }
rss_start=$(rss_kb "$service_pid")

# The hostile peer first, so that its frames meet the login handshake before a client holds the single place; the
# client must still log in while it runs.
"$peer" hostile "$((seconds - 12))" 8 >"$work/hostile.log" 2>&1 &
hostile_pid=$!
pids+=("$hostile_pid")
sleep 2
"$peer" client "$((seconds - 7))" >"$work/client.log" 2>&1 &
client_pid=$!
pids+=("$client_pid")

# RSS when the service listens (above), once the traffic runs, and at the end of the busy part.
sleep 10
rss_busy=$(rss_kb "$service_pid")
sleep "$((seconds - 22))"
rss_end=$(rss_kb "$service_pid")

wait "$hostile_pid" || fail "hostile peer (see below)"
wait "$client_pid" || fail "client (see below)"
cat "$work/client.log" "$work/hostile.log"

if kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid"
    for _ in $(seq 100); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
fi
wait "$service_pid"
status=$?
[ "$status" -eq 0 ] || fail "the service ended with status $status"
"$peer" stopped || fail "filters left after the stop"

growth=$((rss_end - rss_start))
echo "service RSS: ${rss_start} kB at start, ${rss_busy} kB once busy, ${rss_end} kB at the end, growth ${growth} kB"
[ "$rss_start" -gt 0 ] && [ "$rss_end" -gt 0 ] || fail "the service was not running to be measured"
[ "$growth" -lt 5120 ] || fail "RSS grew by ${growth} kB"
count() { grep -c -E "$1" "$work/service.log"; }
echo "frames refused: $(count "Frame too large|Malformed message") (too large or malformed), $(count "Unhandled message type") skipped unread"
echo "connections ended by the control server: $(count "Aborting connection|Connection refused")"
if grep -q -E "AddressSanitizer|runtime error|Segmentation|Aborted" "$work/service.log"; then
    fail "the service reported a crash or sanitizer finding"
    grep -E -A20 "AddressSanitizer|runtime error" "$work/service.log" | head -60
fi
if [ "$failures" -ne 0 ]; then
    echo "soak: $failures failure(s); service log tail:"
    tail -30 "$work/service.log"
    exit 1
fi
echo "soak: passed"
