#!/usr/bin/env bash
# Download throughput of a 64 MiB ad file in 33024-byte chunks from the
# engine's host and from nginx (Range requests on keep-alive connections),
# with 1, 16 and 64 connections; and one upload to the engine.
# Usage: bench/run-download.sh <build folder>
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
chmod 755 "$work"  # nginx workers run as another user
cleanup() {
  [ -n "${host_pid:-}" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  [ -n "${nginx_pid:-}" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

size=$((64 * 1024 * 1024))
mkdir -p "$work/www" "$work/nginx"
head -c "$size" /dev/urandom > "$work/www/bench.dat"
cp "$build/zads-host" "$build/libzads.so" "$work/"
ZADS_DRIVE_C="$work" "$work/zads-host" >/dev/null 2>&1 &
host_pid=$!
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:18080; root $work/www; }
}
CONF
"$nginx_bin" -c "$work/nginx/nginx.conf" -p "$work/nginx" >/dev/null 2>&1 &
nginx_pid=$!
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/9465) 2>/dev/null && (exec 3<>/dev/tcp/127.0.0.1/18080) 2>/dev/null && break
  sleep 0.1
done

"$build/bench/bench_download" --proto zads --upload "$work/www/bench.dat" --name Bench
printf '| connections | zads MB/s | nginx MB/s | ratio |\n|---|---|---|---|\n'
for n in 1 16 64; do
  z=$("$build/bench/bench_download" --proto zads --port 9465 --conns "$n" --name Bench)
  h=$("$build/bench/bench_download" --proto http --port 18080 --conns "$n" --size "$size" --path /bench.dat)
  zm=$(echo "$z" | sed -n 's/.*MBps=//p'); hm=$(echo "$h" | sed -n 's/.*MBps=//p')
  printf '| %s | %s | %s | %s |\n' "$n" "$zm" "$hm" "$(awk -v a="$zm" -v b="$hm" 'BEGIN { printf "%.2f", a / b }')"
done
