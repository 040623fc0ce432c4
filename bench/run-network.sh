#!/usr/bin/env bash
# Round trips of ZADC_KEEP_ALIVE against the engine's host, and of PING
# against redis-server, with the same load tool and connection counts.
# Usage: bench/run-network.sh <build folder> [seconds]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-5}
work=$(mktemp -d)
cleanup() {
  [ -n "${host_pid:-}" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  [ -n "${redis_pid:-}" ] && kill "$redis_pid" 2>/dev/null && wait "$redis_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp "$build/zads-host" "$build/libzads.so" "$work/"
ZADS_DRIVE_C="$work" "$work/zads-host" >/dev/null 2>&1 &
host_pid=$!
redis-server --port 16379 --bind 127.0.0.1 --save '' --appendonly no \
  --protected-mode no --maxclients 2000 --daemonize no >/dev/null 2>&1 &
redis_pid=$!
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/9465) 2>/dev/null && (exec 3<>/dev/tcp/127.0.0.1/16379) 2>/dev/null && break
  sleep 0.1
done
ulimit -n 8192 2>/dev/null || true

printf '| connections | zads keep-alive rps | p50 µs | p99 µs | redis PING rps | p50 µs | p99 µs | ratio |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for n in 1 64 900; do
  z=$("$build/bench/bench_load" --proto zads --port 9465 --conns "$n" --seconds "$seconds")
  r=$("$build/bench/bench_load" --proto redis --port 16379 --conns "$n" --seconds "$seconds")
  field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
  zr=$(field "$z" rps); rr=$(field "$r" rps)
  ratio=$(awk -v a="$zr" -v b="$rr" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$n" "$zr" "$(field "$z" p50_us)" "$(field "$z" p99_us)" \
    "$rr" "$(field "$r" p50_us)" "$(field "$r" p99_us)" "$ratio"
done
echo "log records written by the engine: $(grep -c '^ADS1.0 \[' "$work/zadslog.log" || true)"
