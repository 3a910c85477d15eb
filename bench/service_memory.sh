#!/usr/bin/env bash
# Memory of the real service on this machine while many short processes come and go: starts
# LorvantaService -exec on the Linux platform, runs the given number of short processes (default 100,000) and prints
# the service's resident memory at start, every tenth of the way and at the end. Needs root and a build with the
# Linux platform; no other LorvantaService may run.
#   bench/service_memory.sh [processes] [build directory]
set -euo pipefail

count="${1:-100000}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${2:-${LORVANTA_BUILD_DIR:-$root/build}}"
service="$build/service/LorvantaService"
[ "$(id -u)" -eq 0 ] || { echo "service_memory: needs root" >&2; exit 2; }
[ -x "$service" ] || { echo "service_memory: $service missing (build first)" >&2; exit 2; }
if pgrep -x LorvantaService >/dev/null; then
    echo "service_memory: another LorvantaService runs" >&2
    exit 2
fi

log="$(mktemp /tmp/lorvanta-memory.XXXXXX.log)"
LORVANTA_PLATFORM=linux "$service" -exec >"$log" 2>&1 &
service_pid=$!
trap 'kill -TERM "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null' EXIT
socket=/run/lorvanta/com.vorka-networks.Lorvanta.control
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { cat "$log"; echo "service_memory: the service did not listen" >&2; exit 1; }
sleep 1

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$service_pid/status"; }
echo "processes 0: service RSS $(rss_kb) kB"
step=$((count / 10))
[ "$step" -gt 0 ] || step=1
started=$SECONDS
for ((i = 1; i <= count; i++)); do
    /bin/true
    if ((i % step == 0)); then
        echo "processes $i: service RSS $(rss_kb) kB ($((SECONDS - started)) s)"
    fi
done
# Let the last process events drain, then the final figure.
sleep 2
echo "end: service RSS $(rss_kb) kB, peak $(awk '/^VmHWM:/ { print $2 }' "/proc/$service_pid/status") kB"
echo "service log: $log"
