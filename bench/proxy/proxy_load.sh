#!/usr/bin/env bash
# Load on the proxy's health route (no gateway running, so every request also
# probes a closed port) against two minimal Beast servers on loopback, in the
# same run: an asynchronous one with as many threads as the proxy's runtime,
# and one with a thread per connection. The rows take turns, round after
# round, and each figure is the median of its rounds.
# Goals: the proxy serves at least 1/1.5 of the asynchronous server's
# requests per second, with a 99th percentile latency at most twice its.
#   bench/proxy/proxy_load.sh [build dir] [seconds per run] [rounds]
set -euo pipefail
build=${1:-build}
seconds=${2:-5}
rounds=${3:-3}
server="$build/bench/proxy/proxy_bench_server"
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/packages/core.txt)" >&2; exit 1; }

# Figures from a loaded machine are no measure of the proxy: say how busy it was.
echo "load average (1 min): $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores"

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

# "<requests per second> <p99 in ms>" of one wrk run.
measure() {  # port
  wrk -t2 -c16 -d"${seconds}s" --latency "http://127.0.0.1:$1/api/health" | awk '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0
      if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000
      return v + 0
    }
    /^ +99%/ { p99 = ms($2) }
    /^Requests\/sec:/ { rps = $2 }
    END { printf "%s %.3f\n", rps, p99 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

async_port=$(free_port)
threads_port=$(free_port)
proxy_port=$(free_port)
gateway_port=$(free_port)
start async "$async_port"
start threads "$threads_port"
start proxy "$proxy_port" "$gateway_port"

declare -A rps p99
for round in $(seq "$rounds"); do
  for row in async proxy threads; do
    port_var="${row}_port"
    read -r r p < <(measure "${!port_var}")
    rps[$row]+="$r "
    p99[$row]+="$p "
    echo "round $round $row: $r requests/s, p99 $p ms" >&2
  done
done

for row in async proxy threads; do
  printf '%-8s requests/s %10.0f   p99 %7.3f ms\n' "$row" \
    "$(tr ' ' '\n' <<<"${rps[$row]}" | grep . | median)" "$(tr ' ' '\n' <<<"${p99[$row]}" | grep . | median)"
done | tee /tmp/proxy_load.$$
awk '
  { rps[$1] = $3; p99[$1] = $5 }
  END {
    throughput = rps["async"] / rps["proxy"]; latency = p99["proxy"] / p99["async"]
    printf "async/proxy throughput = %.2f (goal: at most 1.5) %s\n", throughput, throughput <= 1.5 ? "met" : "NOT MET"
    printf "proxy/async p99 = %.2f (goal: at most 2) %s\n", latency, latency <= 2 ? "met" : "NOT MET"
    printf "threads/proxy throughput = %.2f\n", rps["threads"] / rps["proxy"]
  }' /tmp/proxy_load.$$
rm -f /tmp/proxy_load.$$
