#!/usr/bin/env bash
# Peak memory (maximum resident set size) of `zads put` and `zads get` of a
# 1 GiB file against a host started for the run; both must stay at or
# under 16 MiB, since they stream a chunk at a time.
#
# Usage: bench/cli-rss.sh [BUILD] [SIZE_MIB]
# Runs in a network namespace of its own when the system allows it (port
# 9465 is fixed). Needs GNU time (/usr/bin/time) and SIZE_MIB of free disk
# twice (the store copy and the downloaded copy; the input is sparse).
set -euo pipefail

if [ -z "${ZADS_IN_NETNS:-}" ] && command -v unshare >/dev/null; then
  for how in "unshare -n" "unshare -rn"; do
    if $how true 2>/dev/null; then
      export ZADS_IN_NETNS=1
      exec $how bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
    fi
  done
fi

build=$(cd "${1:-build}" && pwd)
mib=${2:-1024}
limit_kib=$((16 * 1024))
work=$(mktemp -d)
trap 'kill "$host" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

cp "$build/zads-host" "$build/libzads.so" "$work/"
ZADS_DRIVE_C=$work "$work/zads-host" >"$work/host.out" 2>&1 &
host=$!
for _ in $(seq 100); do
  grep -q "engine running" "$work/host.out" && break
  sleep 0.1
done
grep -q "engine running" "$work/host.out" || { cat "$work/host.out"; exit 1; }

truncate -s "${mib}M" "$work/in.dat"  # sparse: reading it costs no disk
peak() {  # command... -> prints "KiB seconds"
  /usr/bin/time -f "%M %e" -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}
put=$(peak "$build/zads" put Big "$work/in.dat" --version 1-0 --add-header)
get=$(peak "$build/zads" get Big -o "$work/out.dat")
cmp -s <(tail -c +65 "$work/out.dat") "$work/in.dat" || { echo "cli-rss: the copy differs"; exit 1; }
# For comparison: the peak of a command that moves nothing.
idle=$(peak "$build/zads" keepalive)

status=0
report() {  # name "KiB seconds"
  local kib=${2% *} s=${2#* }
  local verdict=ok
  [ "$kib" -le "$limit_kib" ] || { verdict="OVER the $limit_kib KiB bound"; status=1; }
  printf '%-10s %5d MiB  peak RSS %6d KiB  %6.1f s  %s\n' "$1" "$mib" "$kib" "$s" "$verdict"
}
report put "$put"
report get "$get"
report keepalive "$idle"
exit $status
