#!/usr/bin/env bash
# Load on the proxy's health route (no gateway running, so every request also
# probes a closed port) against a minimal Beast server, both on loopback, in
# the same run. Goal: the proxy serves at least half the baseline's requests
# per second ("ratio" below 2).
#   bench/proxy/proxy_load.sh [build dir] [seconds]
set -euo pipefail
build=${1:-build}
seconds=${2:-5}
server="$build/bench/proxy/proxy_bench_server"
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/packages/core.txt)" >&2; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

start() {  # mode port [gateway port]
  "$server" "$@" >/dev/null &
  pids+=($!)
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$2") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "server $1 did not start" >&2
  exit 1
}

rate() {  # port
  wrk -t2 -c16 -d"${seconds}s" "http://127.0.0.1:$1/api/health" | awk '/^Requests\/sec:/ {print $2}'
}

baseline_port=$(free_port)
proxy_port=$(free_port)
gateway_port=$(free_port)
start baseline "$baseline_port"
start proxy "$proxy_port" "$gateway_port"

baseline=$(rate "$baseline_port")
proxy=$(rate "$proxy_port")
ratio=$(awk -v b="$baseline" -v p="$proxy" 'BEGIN { printf "%.2f", b / p }')
echo "baseline_requests_per_s=$baseline"
echo "proxy_health_requests_per_s=$proxy"
echo "ratio=$ratio (goal: below 2)"
