#!/usr/bin/env bash
# The engine against its anchors, side by side in one run (`make bench`).
#
# Usage: bench/run-all.sh [BUILD] [--reps N] [--seconds S] [--rounds R] [--wine [WIN32_BUILD]]
#   BUILD        native build folder (default build) with zads-host, libzads.so
#                and the bench tools (cmake --build BUILD --target benchmarks);
#                the script configures and builds BUILD-nocounters beside it
#                (-DZADS_COUNTERS=OFF: the engine without its counting), once,
#                then incrementally
#   --reps N     repetitions of every measured row (default 5); the table
#                shows medians
#   --seconds S  length of one round-trip measurement (default 3)
#   --rounds R   rounds of every connect burst (default 20)
#   --wine       also run the round-trip and download rows once against
#                zads-host.exe under Wine (WIN32_BUILD, default build-win32,
#                from `make windows`); reported without a target
#
# The script starts everything it measures: the engine's host (a copy of
# zads-host and libzads.so in a temporary folder, which is also drive C:, so
# the log goes there), nginx (4 workers, access log off, GET /ping answered
# by the server itself, a static root with sendfile for Range GETs),
# redis-server (no persistence) and a raw TCP sink. In every repetition the
# engine and its anchors take turns, the engine first in odd repetitions and
# last in even ones. It runs in a private network namespace of its own (it
# moves into one when it is not in one yet), so nothing else on the machine
# meets port 9465. Every wait is bounded: a burst that is not answered fails
# its row after 5 s; it never hangs the run.
#
# Output: progress on standard error, then one Markdown table on standard
# output: per row the engine's figure, the anchor's, their ratio, the target
# and PASS or FAIL.
set -euo pipefail

in_private_netns() {
  [ -n "${ZADS_BENCH_NETNS:-}" ] && return 0
  local mine init
  mine=$(readlink /proc/self/ns/net 2>/dev/null) || return 1
  init=$(readlink /proc/1/ns/net 2>/dev/null) || return 1
  [ "$mine" != "$init" ]
}
if ! in_private_netns; then
  export ZADS_BENCH_NETNS=1
  for how in "unshare -n" "unshare -rn"; do
    if $how true 2>/dev/null; then
      exec $how bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
    fi
  done
  echo "run-all: cannot enter a private network namespace (unshare -n); run as root" >&2
  exit 1
fi
ip link set lo up 2>/dev/null || true

here=$(cd "$(dirname "$0")" && pwd)
build=build
reps=5
seconds=3
rounds=20
wine=0
win32=build-win32
while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --wine)
      wine=1; shift
      if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then win32=$1; shift; fi ;;
    --*) echo "run-all: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
build=$(cd "$build" && pwd)
rounds_label="$rounds rounds"
[ "$rounds" = 1 ] && rounds_label="1 round"
tools=$build/bench
for f in "$build/zads-host" "$build/libzads.so" "$tools/bench_load" "$tools/bench_burst" \
    "$tools/bench_download" "$tools/bench_lifecycle"; do
  [ -e "$f" ] || { echo "run-all: missing $f (cmake --build $build --target benchmarks)" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "run-all: needs curl (tools/dev/install-deps.sh bench)" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
redis_bin=$(command -v redis-server || echo /usr/bin/redis-server)

# 900 client sockets in one tool, 900 engine sockets and files in the host.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
[ "$(ulimit -n)" = unlimited ] || [ "$(ulimit -n)" -ge 4096 ] ||
  echo "run-all: only $(ulimit -n) file descriptors per process; the 900-client rows may fail" >&2

ZADS_PORT=9465
STATUS_PORT=9466  # the host's status server, on by default
NGINX_PORT=18080
REDIS_PORT=16379
SINK_PORT=19000
SIZE=$((64 * 1024 * 1024))

work=$(mktemp -d)
chmod 755 "$work"  # nginx workers run as another user
res=$work/results
mkdir -p "$res"
anchors=()
host_pid=""
host_signal=TERM
host_stop_s=5
tag=""  # key prefix of the measurements
scraper_pid=""
held_pid=""
fetcher_pid=""
cleanup() {
  stop_scraper
  stop_page_load
  stop_host
  local p
  for p in "${anchors[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  [ "$wine" = 1 ] && [ -d "$work/wineprefix" ] && WINEPREFIX="$work/wineprefix" wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

say() { echo "run-all: $*" >&2; }

# ---- the engine's host

# Waits up to 5 s (or SECONDS) until the engine answers a round trip from
# the first client's address (a probe from an address of its own would take
# a slot).
wait_engine() {
  local i
  for i in $(seq $((${1:-5} * 20))); do
    "$tools/bench_load" --proto zads --port $ZADS_PORT --conns 1 --seconds 0.01 --timeout-ms 1000 2>/dev/null |
      grep -q ' failures=0' && return 0
    sleep 0.05
  done
  say "the engine did not answer within ${1:-5} s"
  return 1
}

# start_host DIR [BUILD]: runs a copy of BUILD's host (default: the main
# build's) in DIR, which is also drive C:.
start_host() {
  cp -f "${2:-$build}/zads-host" "${2:-$build}/libzads.so" "$1/"
  ZADS_DRIVE_C=$1 "$1/zads-host" >/dev/null 2>&1 &
  host_pid=$!
  wait_engine
}

# Stops the host by SIGTERM (Wine: SIGINT, its Ctrl-C), and kills it when it
# has not exited in 5 s (Wine: 20 s).
stop_host() {
  [ -n "$host_pid" ] || return 0
  local pid=$host_pid i
  host_pid=""
  kill -"$host_signal" "$pid" 2>/dev/null || true
  for i in $(seq $((host_stop_s * 20))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then
    say "the host did not stop within $host_stop_s s of SIG$host_signal; killed"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

# make_ad FILE NAME BYTES: a store file with the header the store scan
# reads (version 0-1 at offset 16, the class name at 32), then random bytes.
make_ad() {
  {
    head -c 16 /dev/zero
    printf '\001\000\000\000\000\000\000\000'
    head -c 8 /dev/zero
    printf '%s' "$2"
    head -c $((32 - ${#2})) /dev/zero
    head -c $(($3 - 64)) /dev/urandom
  } >"$1"
}

# seed_store DIR COUNT: COUNT small ads in the store folder beside DIR's host.
seed_store() {
  mkdir -p "$1/ZormADSPath"
  local i
  for i in $(seq "$2"); do
    make_ad "$1/ZormADSPath/Ad$i.dat" "Ad$i" 4096
  done
}

# ---- the anchors

wait_port() {  # PORT: up to 5 s
  local i
  for i in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  say "nothing listens on port $1 after 5 s"
  return 1
}

start_nginx() {
  mkdir -p "$work/nginx" "$work/www"
  cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 4;
worker_rlimit_nofile 8192;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 100000000;
  keepalive_timeout 60s;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$NGINX_PORT backlog=4096 reuseport;
    root $work/www;
    location /ping { return 200 "pong"; }
  }
}
CONF
  "$nginx_bin" -c "$work/nginx/nginx.conf" -p "$work/nginx" >/dev/null 2>&1 &
  anchors+=($!)
  wait_port $NGINX_PORT
}

start_redis() {
  "$redis_bin" --port $REDIS_PORT --bind 127.0.0.1 --save '' --appendonly no --protected-mode no \
    --maxclients 2000 --tcp-backlog 4096 --daemonize no --dir "$work" >/dev/null 2>&1 &
  anchors+=($!)
  wait_port $REDIS_PORT
}

start_sink() {
  "$tools/bench_download" --sink $SINK_PORT &
  anchors+=($!)
  wait_port $SINK_PORT
}

# ---- measuring

# measure KEY COMMAND...: runs one measurement and keeps its last output line
# (a failed tool keeps an empty line, which counts as a failure).
measure() {
  local key=$1 out
  shift
  out=$("$@" 2>>"$work/errors.log" | tail -n 1) || true
  echo "$out" >>"$res/$key"
  printf 'run-all:   %-16s %s\n' "$key" "${out:-FAILED}" >&2
}

# stat KEY FIELD median|min|max|sum: over the kept lines; "-" when none has it.
stat() {
  [ -f "$res/$1" ] || { echo -; return; }
  sed -n "s/.*\(^\| \)$2=\([-0-9.]*\).*/\2/p" "$res/$1" | sort -g | awk -v fn="$3" '
    { v[NR] = $1; s += $1 }
    END {
      if (NR == 0) { print "-"; exit }
      if (fn == "max") print v[NR]
      else if (fn == "min") print v[1]
      else if (fn == "sum") print s
      else if (NR % 2) print v[(NR + 1) / 2]
      else print (v[NR / 2] + v[NR / 2 + 1]) / 2
    }'
}

# Runs of KEY that printed no FIELD (the tool failed).
missing() {
  [ -f "$res/$1" ] || { echo 0; return; }
  awk -v f=" $2=" '{ if (index(" " $0, f) == 0) n++ } END { print n + 0 }' "$res/$1"
}

# in_turn A B...: runs the commands in the given order in odd repetitions
# and in the reverse order in even ones.
in_turn() {
  local cmds=("$@") i
  if [ $((rep % 2)) = 1 ]; then
    for i in "${!cmds[@]}"; do eval "${cmds[$i]}"; done
  else
    for ((i = ${#cmds[@]} - 1; i >= 0; i--)); do eval "${cmds[$i]}"; done
  fi
}

rt() {  # PROTO PORT CONNS
  measure "${tag}rt-$1-$3" "$tools/bench_load" --proto "$1" --port "$2" --conns "$3" --seconds "$seconds"
}
dl() {  # PROTO PORT CONNS
  measure "${tag}dl-$1-$3" "$tools/bench_download" --proto "$1" --port "$2" --conns "$3" --name Bench \
    --size $SIZE --path /bench.dat
}
up() {  # PROTO PORT
  measure "up-$1" "$tools/bench_download" --proto "$1" --port "$2" --upload "$work/www/bench.dat" --name Bench
}
life() {
  mkdir -p "$work/life"
  [ -d "$work/life/ZormADSPath" ] || seed_store "$work/life" 256
  cp -f "$build/zads-host" "$build/libzads.so" "$work/life/"
  # the status server on, as by default, and scraped once with the clients in
  measure life env ZADS_DRIVE_C="$work/life" ZADS_STATUS_ADDRESS=127.0.0.1:$STATUS_PORT \
    "$tools/bench_lifecycle" --host "$work/life/zads-host" --clients 900 --scrape $STATUS_PORT
}

# ---- the counters' cost, and a scrape every second

# The engine without its counting (base/counters.h under ZADS_NO_COUNTERS):
# the same sources with the main build's compiler, type and sanitizer,
# configured once and built incrementally (only the library and the host).
nocnt=$build-nocounters
build_nocounters() {
  local cache=$build/CMakeCache.txt v flags=()
  for v in CMAKE_C_COMPILER CMAKE_CXX_COMPILER CMAKE_BUILD_TYPE ZADS_SANITIZE; do
    flags+=("-D$v=$(sed -n "s/^$v:[A-Z]*=//p" "$cache")")
  done
  say "the engine without counters: $nocnt"
  { [ -f "$nocnt/CMakeCache.txt" ] ||
      timeout 300 cmake -S "$here/.." -B "$nocnt" -DZADS_COUNTERS=OFF -DZADS_BUILD_TESTS=OFF "${flags[@]}"; } \
    >"$work/nocounters-build.log" 2>&1 &&
    timeout 1800 cmake --build "$nocnt" -j "${JOBS:-4}" --target zads zads-host >>"$work/nocounters-build.log" 2>&1 ||
    { say "the build without counters failed (its rows will fail):"; tail -20 "$work/nocounters-build.log" >&2; return 1; }
}

# A GET of /metrics and one of /status.json every second, from the start of
# a row to its end; each answer is logged as ok or fail. The loop ends by
# itself when the stop file appears (or after 10 minutes).
start_scraper() {
  rm -f "$work/scrape.stop"
  (
    end=$((SECONDS + 600))
    while [ ! -e "$work/scrape.stop" ] && [ $SECONDS -lt $end ]; do
      sleep 1 & tick=$!
      for path in /metrics /status.json; do
        code=$(curl -s -o /dev/null --max-time 1 -w '%{http_code}' "http://127.0.0.1:$STATUS_PORT$path" || true)
        if [ "$code" = 200 ]; then echo ok; else echo "fail $path $code"; fi
      done >>"$work/scrapes.log"
      wait $tick
    done
  ) &
  scraper_pid=$!
}
stop_scraper() {
  [ -n "$scraper_pid" ] || return 0
  touch "$work/scrape.stop"
  wait "$scraper_pid" 2>/dev/null || true
  scraper_pid=""
}
# tagged TAG COMMAND...: COMMAND with its measurements' keys prefixed by TAG.
tagged() {
  local old=$tag
  tag=$1
  shift
  "$@"
  tag=$old
}
scraped() {  # COMMAND...: COMMAND with the scraper running
  start_scraper
  tagged scrape- "$@"
  stop_scraper
}

# The counted engine (main build) and the uncounted one each serve the same
# rows, one after the other; the counted one also serves each round-trip row
# with and without the scraper, in turn.
side_counted() {
  start_host "$work/main" || true
  local n
  for n in 1 64 900; do
    in_turn "tagged counted- rt zads $ZADS_PORT $n" "scraped rt zads $ZADS_PORT $n"
  done
  tagged counted- dl zads $ZADS_PORT 64
  stop_host
}
side_uncounted() {
  [ "$nocnt_ok" = 1 ] || return 0
  mkdir -p "$work/nocnt"
  start_host "$work/nocnt" "$nocnt" || true
  if [ ! -e "$work/nocnt/.seeded" ]; then
    "$tools/bench_download" --proto zads --port $ZADS_PORT --upload "$work/www/bench.dat" --name Bench >/dev/null &&
      touch "$work/nocnt/.seeded"
  fi
  local n
  for n in 1 64 900; do tagged uncounted- rt zads $ZADS_PORT $n; done
  tagged uncounted- dl zads $ZADS_PORT 64
  stop_host
}

# ---- the status page with 900 clients online

# 900 clients connect and stay idle (bench_burst --hold-ms); 8 of them then
# download the 64 MiB ad over and over (each download takes over its
# address's idle connection, so 900 stay online). Both end by themselves
# (the hold after 60 s, the downloads when the stop file appears).
start_page_load() {
  "$tools/bench_burst" --proto zads --port $ZADS_PORT --clients 900 --rounds 1 --hold-ms 60000 \
    >/dev/null 2>>"$work/errors.log" &
  held_pid=$!
  rm -f "$work/fetch.stop"
  (
    end=$((SECONDS + 120))
    while [ ! -e "$work/fetch.stop" ] && [ $SECONDS -lt $end ]; do
      "$tools/bench_download" --proto zads --port $ZADS_PORT --conns 8 --name Bench --size $SIZE >/dev/null 2>&1 ||
        sleep 0.1
    done
  ) &
  fetcher_pid=$!
}
stop_page_load() {
  if [ -n "$fetcher_pid" ]; then
    touch "$work/fetch.stop"
    wait "$fetcher_pid" 2>/dev/null || true
    fetcher_pid=""
  fi
  if [ -n "$held_pid" ]; then
    kill "$held_pid" 2>/dev/null || true
    wait "$held_pid" 2>/dev/null || true
    held_pid=""
  fi
}
# The clients the engine counts now (the gauge of /metrics), or 0.
clients_online() {
  curl -s --max-time 2 "http://127.0.0.1:$STATUS_PORT/metrics" |
    awk '$1 == "zads_clients_connected" { n = $2 } END { print n + 0 }'
}
browser_dir=$here/../tests/host/browser
have_browser() {
  [ -f "$browser_dir/node_modules/playwright-core/package.json" ] && [ -x /usr/bin/chromium ] &&
    command -v node >/dev/null
}
# GET / to the last byte, PAGE_GETS times, and (when the browser is there)
# the page's load in Chromium, PAGE_LOADS times, with the 900 clients online.
PAGE_GETS=9
PAGE_LOADS=3
# One GET of /: code=C ms=TIME-TO-LAST-BYTE bytes=B rows=CLIENT-ROWS.
page_get() {
  local out rows
  out=$(curl -s --max-time 5 -o "$work/page/page.html" -w '%{http_code} %{time_total} %{size_download}' \
    "http://127.0.0.1:$STATUS_PORT/") || return 1
  rows=$(grep -o '<tr><td data-v=' "$work/page/page.html" | wc -l)
  echo "$out" | awk -v rows="$rows" '{ printf "code=%s ms=%.1f bytes=%s rows=%s\n", $1, $2 * 1000, $3, rows }'
}
# One load in headless Chromium (check_page.mjs, which also checks the sort
# and a refresh): ms=LOAD rows=CLIENT-ROWS.
page_browser() {
  timeout 90 node "$browser_dir/check_page.mjs" "http://127.0.0.1:$STATUS_PORT/" "$work/page/page.png" |
    tail -n 1 | python3 -c 'import json, sys; d = json.load(sys.stdin); print("ms=%s rows=%s status=%s" % (d["loadMs"], d["rows"], d["status"]))'
}
page_row() {
  mkdir -p "$work/page"
  start_host "$work/main" || return 0
  start_page_load
  local i online=0
  for i in $(seq 100); do  # up to 10 s for the burst to be admitted
    online=$(clients_online)
    [ "$online" -ge 900 ] && break
    sleep 0.1
  done
  sleep 0.5  # the downloads under way
  say "status page: $(clients_online) clients online"
  # the clients the status document lists (0 when the engine publishes no
  # per-client view): the page must show as many rows
  curl -s --max-time 5 "http://127.0.0.1:$STATUS_PORT/status.json" |
    python3 -c 'import json, sys; print("listed=%d" % json.load(sys.stdin)["clients"]["count"])' \
    >"$res/page-listed" 2>>"$work/errors.log" || true
  for i in $(seq $PAGE_GETS); do measure page-get page_get; done
  if have_browser; then
    for i in $(seq $PAGE_LOADS); do measure page-browser page_browser; done
  else
    say "status page in Chromium: skipped (tools/dev/install-deps.sh browser installs playwright-core and chromium)"
  fi
  stop_page_load
  stop_host
}

load_note() { cut -d' ' -f1-3 /proc/loadavg; }

# ---- the run

say "work folder in a private network namespace; $(nproc) cores; load average $(load_note)"
load_before=$(load_note)
mkdir -p "$work/www" "$work/main"
make_ad "$work/www/bench.dat" Bench $SIZE
chmod 644 "$work/www/bench.dat"
start_nginx
start_redis
start_sink
nocnt_ok=1
build_nocounters || nocnt_ok=0
start_host "$work/main" || true
# The ad every download reads; each upload row replaces it with the same bytes.
"$tools/bench_download" --proto zads --port $ZADS_PORT --upload "$work/www/bench.dat" --name Bench >/dev/null ||
  say "the first upload failed; the download rows will fail"

for rep in $(seq "$reps"); do
  say "repetition $rep of $reps (load average $(load_note))"
  for n in 1 64 900; do
    in_turn "rt zads $ZADS_PORT $n" "rt http $NGINX_PORT $n" "rt redis $REDIS_PORT $n"
  done
  for n in 1 16 64; do
    in_turn "dl zads $ZADS_PORT $n" "dl http $NGINX_PORT $n"
  done
  in_turn "up zads $ZADS_PORT" "up raw $SINK_PORT"
  stop_host
  in_turn side_counted side_uncounted
  life
  start_host "$work/main" || true
done
stop_host
say "the status page with 900 clients online"
page_row

say "connect bursts of 900 clients, $rounds rounds each"
mkdir -p "$work/burst" "$work/boot"
burst() {  # KEY PROTO PORT ROUNDS SCRIPT
  measure "$1" "$tools/bench_burst" --proto "$2" --port "$3" --clients 900 --rounds "$4" --script "$5"
}
for round in $(seq "$rounds"); do
  start_host "$work/burst" || true
  burst burst-fresh zads $ZADS_PORT 1 keepalive
  stop_host
done
start_host "$work/burst" || true
burst burst-again zads $ZADS_PORT "$rounds" keepalive
stop_host
seed_store "$work/boot" 30
start_host "$work/boot" || true
burst burst-boot zads $ZADS_PORT "$rounds" boot
stop_host
burst burst-http http $NGINX_PORT "$rounds" keepalive
burst burst-http-boot http $NGINX_PORT "$rounds" boot
load_after=$(load_note)

# ---- the table

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
verdict() {  # RATIO|VALUE TARGET >=|<= FAILURES
  awk -v v="$1" -v t="$2" -v op="$3" -v f="$4" 'BEGIN {
    ok = (v != "-") && f == 0 && ((op == ">=") ? v + 0 >= t + 0 : v + 0 <= t + 0)
    printf "%s", ok ? "PASS" : "FAIL"
    if (f > 0) printf " (%d failures)", f
  }'
}
kps() { awk -v v="$1" 'BEGIN { if (v == "-") print "-"; else printf "%.1f k/s", v / 1000 }'; }
mbs() { awk -v v="$1" 'BEGIN { if (v == "-") print "-"; else printf "%.0f MB/s", v }'; }
fails() {  # KEY: failures printed plus runs that printed nothing
  local f
  f=$(stat "$1" failures sum)
  [ "$f" = - ] && f=0
  echo $((${f%.*} + $(missing "$1" "$2")))
}

row() { printf '| %s | %s | %s | %s | %s | %s |\n' "$@"; }
conns() { if [ "$1" = 1 ]; then echo "1 connection"; else echo "$1 connections"; fi; }

rt_row() {  # CONNS ANCHOR-PROTO ANCHOR-NAME TARGET
  local e a r
  e=$(stat "rt-zads-$1" rps median)
  a=$(stat "rt-$2-$1" rps median)
  r=$(ratio "$e" "$a")
  row "KEEP_ALIVE round trips, $(conns "$1")" "$(kps "$e")" "$3: $(kps "$a")" \
    "$r" "≥ $4" "$(verdict "$r" "$4" ">=" "$(fails "rt-zads-$1" rps)")"
}

dl_row() {  # CONNS
  local e a r
  e=$(stat "dl-zads-$1" MBps median)
  a=$(stat "dl-http-$1" MBps median)
  r=$(ratio "$e" "$a")
  row "download of 64 MiB in 33024-byte chunks, $(conns "$1")" "$(mbs "$e")" \
    "nginx Range GETs: $(mbs "$a")" "$r" "≥ 1.0" "$(verdict "$r" 1.0 ">=" "$(missing "dl-zads-$1" MBps)")"
}

burst_row() {  # LABEL KEY ANCHOR-KEY LIMIT-MS
  local e f a n
  e=$(stat "$2" max_ms max)
  f=$(fails "$2" max_ms)
  a=$(stat "$3" max_ms max)
  n=$((900 * rounds))
  row "$1" "max $e ms, $f of $n failed" "nginx GET /ping: max $a ms, $(fails "$3" max_ms) of $n failed" - \
    "all within $4 ms" "$(verdict "$e" "$4" "<=" "$f")"
}

ms_row() {  # LABEL FIELD LIMIT
  local m x f
  m=$(stat life "$2" median)
  x=$(stat life "$2" max)
  f=$(missing life "$2")
  [ "$m" != - ] && awk -v v="$m" 'BEGIN { exit !(v < 0) }' && f=$((f + 1))
  row "$1" "$m ms (max $x)" - - "≤ $3 ms" "$(verdict "$m" "$3" "<=" "$f")"
}

echo
echo "zads $(git -C "$here" describe --always --dirty 2>/dev/null || echo '?'), $reps repetitions" \
  "(medians), ${seconds} s per round-trip run, $rounds_label per burst; $(nproc) cores," \
  "load average $load_before at the start, $load_after at the end"
echo
echo "| row | engine | anchor | ratio | target | result |"
echo "|---|---|---|---|---|---|"
rt_row 1 http "nginx GET /ping" 1.0
rt_row 64 http "nginx GET /ping" 1.0
rt_row 64 redis "redis PING" 2.0
rt_row 900 http "nginx GET /ping" 1.0
rt_row 900 redis "redis PING" 2.0
dl_row 1
dl_row 16
dl_row 64
e=$(stat up-zads MBps median)
a=$(stat up-raw MBps median)
r=$(ratio "$e" "$a")
row "upload of 64 MiB, 1 connection, commit included" "$(mbs "$e")" "raw TCP stream: $(mbs "$a")" "$r" \
  "≥ 0.5" "$(verdict "$r" 0.5 ">=" "$(missing up-zads MBps)")"
burst_row "burst: 900 connects + KEEP_ALIVE, fresh engine, $rounds_label" burst-fresh burst-http 250
burst_row "burst: 900 connects + KEEP_ALIVE, same engine, $rounds_label" burst-again burst-http 250
burst_row "boot burst: 900 × (KEEP_ALIVE, client package version, catalogue of 30), $rounds_label" \
  burst-boot burst-http-boot 1000
rss=$(stat life rss_peak_kb max)
admitted=$(stat life admitted min)
short=$(awk -v a="$admitted" -v s="$(stat life scraped min)" 'BEGIN { print (a == "-" || a < 900 || s != 2) ? 1 : 0 }')
row "peak RSS, 900 idle clients (at least $admitted admitted), status server on, scraped once" \
  "$(awk -v v="$rss" 'BEGIN { if (v == "-") print "-"; else printf "%.1f MiB", v / 1024 }')" - - "≤ 16 MiB" \
  "$(verdict "$(awk -v v="$rss" 'BEGIN { print (v == "-") ? "-" : v / 1024 }')" 16 "<=" \
    "$(($(missing life rss_peak_kb) + short))")"
ms_row "start to listening, 256 ads in the store" start_ms 50
ms_row "stop (SIGTERM to exit), 900 clients connected" stop_ms 100
rmax=$(stat life restart_ms_max max)
rmed=$(stat life restart_ms_median median)
rsig=$(stat life restart_from_signal_ms_max max)
rbad=$(( $(stat life restarts_over_100ms sum | sed "s/^-$/1/") + $(stat life restarts_failed sum | sed "s/^-$/1/") ))
row "restarts by SIGHUP, closing line to listening again, every one of 200 per run" \
  "median $rmed ms, max $rmax ms (from the signal: max $rsig ms); $rbad over 100 ms or failed" - - \
  "every one ≤ 100 ms" "$(verdict "$rmax" 100 "<=" "$rbad")"

# the counters' cost and a scrape every second: each row against the same
# row without them, measured in turn in every repetition
pair_row() {  # LABEL KEY-WITH KEY-WITHOUT FIELD FORMAT ANCHOR-LABEL [EXTRA-FAILURES]
  local w o r
  w=$(stat "$2" "$4" median)
  o=$(stat "$3" "$4" median)
  r=$(awk -v a="$w" -v b="$o" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.3f", a / b }')
  row "$1" "$($5 "$w")" "$6: $($5 "$o")" "$r" "≥ 0.98" \
    "$(verdict "$r" 0.98 ">=" "$(($(missing "$2" "$4") + $(missing "$3" "$4") + ${7:-0}))")"
}
for n in 1 64 900; do
  pair_row "counters' cost: KEEP_ALIVE round trips, $(conns $n)" "counted-rt-zads-$n" "uncounted-rt-zads-$n" \
    rps kps "built without counters"
done
pair_row "counters' cost: download of 64 MiB, 64 connections" counted-dl-zads-64 uncounted-dl-zads-64 MBps mbs \
  "built without counters"
scrapes_ok=$(grep -c '^ok' "$work/scrapes.log" 2>/dev/null || true)
scrapes_bad=$(grep -c '^fail' "$work/scrapes.log" 2>/dev/null || true)
for n in 1 64 900; do
  pair_row "GET /metrics and /status.json every second: KEEP_ALIVE round trips, $(conns $n)" \
    "scrape-rt-zads-$n" "counted-rt-zads-$n" rps kps "no scrape" "$scrapes_bad"
done
echo "| (the scraper: ${scrapes_ok:-0} answers 200, ${scrapes_bad:-0} failed) | | | | | |"
page_ms=$(stat page-get ms median)
page_max=$(stat page-get ms max)
page_rows=$(stat page-get rows min)
listed=$(stat page-listed listed max)
# as many rows as the status document lists clients, and 900 when it lists them
page_bad=$(awk -v r="$page_rows" -v l="$listed" 'BEGIN { print (r == "-" || l == "-" || r < l || (l > 0 && r < 900)) ? 1 : 0 }')
page_not200=$(grep -vc 'code=200' "$res/page-get" 2>/dev/null || true)
page_bad=$((page_bad + $(missing page-get ms) + ${page_not200:-0}))
row "status page with 900 clients online, 8 downloading: GET / to the last byte, median of $PAGE_GETS" \
  "$page_ms ms (max $page_max; $(stat page-get bytes median) bytes; at least $page_rows client rows, $listed listed in /status.json)" \
  - - "≤ 1000 ms" \
  "$(verdict "$page_ms" 1000 "<=" "$page_bad")"
if [ -f "$res/page-browser" ]; then
  b_rows=$(stat page-browser rows min)
  b_bad=$(awk -v r="$b_rows" -v l="$listed" 'BEGIN { print (r == "-" || l == "-" || r < l || (l > 0 && r < 900)) ? 1 : 0 }')
  row "the same page loaded in headless Chromium (to the load event), median of $PAGE_LOADS" \
    "$(stat page-browser ms median) ms (max $(stat page-browser ms max); at least $b_rows rows)" - - "≤ 1000 ms" \
    "$(verdict "$(stat page-browser ms median)" 1000 "<=" "$((b_bad + $(missing page-browser ms)))")"
else
  row "the same page loaded in headless Chromium" "not measured (no playwright-core or chromium)" - - "≤ 1000 ms" -
fi

if [ -s "$work/errors.log" ]; then
  echo
  echo "Messages of the tools (first 20):"
  sort "$work/errors.log" | uniq -c | sort -rn | head -20 | sed 's/^/    /'
fi

# ---- the DLL under Wine: the round-trip and download rows once each

run_wine() {
  local win
  win=$(cd "$win32" 2>/dev/null && pwd) || { say "no $win32 (make windows)"; return 1; }
  for f in zads-host.exe zads.dll; do
    [ -f "$win/$f" ] || { say "missing $win/$f (make windows)"; return 1; }
  done
  command -v wine >/dev/null || { say "wine is not installed (tools/dev/install-deps.sh windows)"; return 1; }
  export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEARCH=win32 DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
  say "the DLL under Wine: a fresh prefix"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  mkdir -p "$work/wine"
  cp -f "$win/zads-host.exe" "$win/zads.dll" "$work/wine/"
  (cd "$work/wine" && exec wine ./zads-host.exe) >/dev/null 2>&1 &
  host_pid=$!
  host_signal=INT
  host_stop_s=20
  wait_engine 60 || return 1
  "$tools/bench_download" --proto zads --port $ZADS_PORT --upload "$work/www/bench.dat" --name Bench >/dev/null
  tag=wine-
  for n in 1 64 900; do rt zads $ZADS_PORT $n; done
  for n in 1 16 64; do dl zads $ZADS_PORT $n; done
  stop_host
}

wine_row() {  # LABEL KEY FIELD NATIVE-KEY ANCHOR-NAME ANCHOR-KEY FORMAT
  local w n a
  w=$(stat "$2" "$3" median)
  n=$(stat "$4" "$3" median)
  a=$(stat "$6" "$3" median)
  printf '| %s | %s | %s | %s: %s | %s |\n' "$1" "$($7 "$w")" "$($7 "$n")" "$5" "$($7 "$a")" "$(ratio "$w" "$a")"
}

if [ "$wine" = 1 ] && run_wine; then
  echo
  echo "zads-host.exe under Wine ($(wine --version 2>/dev/null)), one run per row, no target:"
  echo
  echo "| row | engine under Wine | native engine | anchor | Wine / anchor |"
  echo "|---|---|---|---|---|"
  for n in 1 64 900; do
    wine_row "KEEP_ALIVE round trips, $(conns $n)" "wine-rt-zads-$n" rps "rt-zads-$n" "nginx GET /ping" \
      "rt-http-$n" kps
  done
  for n in 1 16 64; do
    wine_row "download of 64 MiB, $(conns $n)" "wine-dl-zads-$n" MBps "dl-zads-$n" "nginx Range GETs" \
      "dl-http-$n" mbs
  done
fi
exit 0
