#!/usr/bin/env bash
# Runs the Windows build under Wine: the cross-built unit tests, then the
# engine DLL in zads-host.exe with the native protocol-level suite against it.
#
# Usage: test-windows.sh WIN32_BUILD NATIVE_BUILD
#   WIN32_BUILD   cross build folder holding zads.dll, zads-host.exe and
#                 tests/*.exe (from `make windows`)
#   NATIVE_BUILD  native build folder holding tests/zads_host_e2e_tests
#
# Every run uses a fresh Wine prefix, WIN32_BUILD/wineprefix, without a
# display. The engine's log c:\zadslog.log is then
# WIN32_BUILD/wineprefix/drive_c/zadslog.log and its store is
# WIN32_BUILD/ZormADSPath (beside zads-host.exe).
#
# Stopping the host: Wine turns SIGINT into the console's Ctrl-C event, which
# the host waits for, so the host stops the engine and exits by itself. When
# it has not exited after STOP_TIMEOUT seconds, `wineserver -k` ends every
# process of the prefix; that is reported as a failure.
set -euo pipefail

# Port 9465 is fixed. Unless ZADS_WINE_NETNS=0, the run moves into a network
# namespace of its own (with only a loopback interface) when the system
# allows it, so that it never meets another engine or test on this machine.
if [ -z "${ZADS_IN_NETNS:-}" ] && [ "${ZADS_WINE_NETNS:-1}" = 1 ] && command -v unshare >/dev/null &&
    command -v ip >/dev/null; then
  for how in "unshare -n" "unshare -rn"; do
    if $how ip link set lo up 2>/dev/null; then
      export ZADS_IN_NETNS=1
      exec $how bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
    fi
  done
fi

win="$(cd "${1:?win32 build folder}" && pwd)"
native="$(cd "${2:?native build folder}" && pwd)"
PORT=9465
START_TIMEOUT=${START_TIMEOUT:-60}   # seconds for the listener to appear
STOP_TIMEOUT=${STOP_TIMEOUT:-20}     # seconds for the host to exit after Ctrl-C
TEST_TIMEOUT=${TEST_TIMEOUT:-600}    # seconds for the protocol suite
UNIT_TIMEOUT=${UNIT_TIMEOUT:-300}    # seconds for each cross-built test
RESTART_RUNS=${RESTART_RUNS:-50}     # restarts of the engine by a client, in a row
SERVICE_TIMEOUT=${SERVICE_TIMEOUT:-30}  # seconds for each state of the service

export WINEPREFIX="$win/wineprefix"
export WINEDEBUG=-all
export WINEARCH=win32
export DISPLAY=
# no Mono or Gecko installer dialogs while the prefix is made
export WINEDLLOVERRIDES="mscoree,mshtml="

host_pid=""
keeper_pid=""
failed=0

log() { echo "test-windows: $*"; }

port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null
}

stop_host() {
  [ -n "$host_pid" ] || return 0
  local pid=$host_pid
  host_pid=""
  if kill -0 "$pid" 2>/dev/null; then
    kill -INT "$pid" 2>/dev/null || true
    for _ in $(seq $((STOP_TIMEOUT * 10))); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  if kill -0 "$pid" 2>/dev/null; then
    log "zads-host.exe did not stop on Ctrl-C within ${STOP_TIMEOUT}s; ending the prefix"
    wineserver -k || true
    failed=1
  fi
  local rc=0
  wait "$pid" 2>/dev/null || rc=$?
  if [ "$rc" -ne 0 ]; then
    log "zads-host.exe exited with $rc"
    failed=1
  fi
}

# Ends the keeper of the service step (below): its sleep ends, so cmd reads
# the end of its input and exits.
stop_keeper() {
  [ -n "$keeper_pid" ] || return 0
  kill "$(cat "$win/service-keeper.pid" 2>/dev/null)" 2>/dev/null || true
  wait "$keeper_pid" 2>/dev/null || true
  keeper_pid=""
}

cleanup() {
  stop_host
  stop_keeper
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

for f in zads.dll zads-host.exe; do
  [ -f "$win/$f" ] || { log "missing $win/$f (run make windows)"; exit 1; }
done
e2e="$native/tests/zads_host_e2e_tests"
[ -x "$e2e" ] || { log "missing $e2e (build the native tests first)"; exit 1; }
if port_open; then
  log "port $PORT is already in use; stop the other engine first"
  exit 1
fi

# The DLL exports exactly the two entry points, and no program needs a DLL
# that a plain Windows installation lacks (the C and C++ runtimes and
# winpthread are linked in statically).
OBJDUMP=${OBJDUMP:-i686-w64-mingw32-objdump}
SYSTEM_DLLS="KERNEL32.dll msvcrt.dll WINMM.DLL WS2_32.dll ADVAPI32.dll USER32.dll"
exports=$("$OBJDUMP" -p "$win/zads.dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[/ && $NF != "Table" {print $NF}' | sort | xargs)
if [ "$exports" != "ZADS_StartTrevik ZADS_StopTrevik" ]; then
  log "zads.dll exports '$exports', not exactly ZADS_StartTrevik and ZADS_StopTrevik"
  failed=1
fi
for f in "$win"/zads.dll "$win"/zads-host.exe "$win"/zads.exe; do
  [ -f "$f" ] || continue
  for dll in $("$OBJDUMP" -p "$f" | awk '/DLL Name:/ {print $3}'); do
    case " ${SYSTEM_DLLS^^} " in
      *" ${dll^^} "*) ;;
      *) log "$(basename "$f") imports $dll, which is not a system DLL"; failed=1 ;;
    esac
  done
done

[ -n "${ZADS_IN_NETNS:-}" ] && log "in a network namespace of its own (loopback only)"
log "fresh Wine prefix $WINEPREFIX"
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
# Wine's null display driver: no display, but top-level windows can be made,
# so the host's hidden window for log-off and shutdown is there and tested.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
wineserver -w

# Unit tests that were cross-compiled: each test in a process of its own,
# as ctest runs the native ones, so that no test sees what an earlier one
# left behind in the engine's globals.
shopt -s nullglob
for t in "$win"/tests/*.exe; do
  name=$(basename "$t")
  tests=$(cd "$win/tests" && timeout "$UNIT_TIMEOUT" wine "$t" --gtest_list_tests |
    tr -d '\r' | awk '/^[^ ]/ {suite=$1} /^  [^ ]/ {print suite $1}') || tests=""
  if [ -z "$tests" ]; then
    log "FAILED: $name lists no tests"
    failed=1
    continue
  fi
  count=0
  bad=0
  for one in $tests; do
    count=$((count + 1))
    rc=0
    out=$(cd "$win/tests" && timeout "$UNIT_TIMEOUT" wine "$t" --gtest_filter="$one" 2>&1) || rc=$?
    if [ "$rc" -ne 0 ] && grep -q '^wine client error' <<<"$out" &&
       ! grep -q '^\[  FAILED  \]' <<<"$out"; then
      # Wine lost the process's link to its wineserver before the test
      # reported anything: Wine's failure, not the test's. One more run.
      log "$name $one: Wine lost its server connection; running it again"
      rc=0
      out=$(cd "$win/tests" && timeout "$UNIT_TIMEOUT" wine "$t" --gtest_filter="$one" 2>&1) || rc=$?
    fi
    if [ "$rc" -ne 0 ]; then
      echo "$out" | grep -v '^Running main' | tail -40
      log "FAILED: $name $one"
      bad=$((bad + 1))
    fi
  done
  log "$name: $((count - bad)) of $count tests passed under Wine"
  [ "$bad" -eq 0 ] || failed=1
done

# The engine in its host, and the protocol suite against it.
store="$win/ZormADSPath"
rm -rf "$store"
rm -f "$WINEPREFIX/drive_c/zadslog.log"  # only this run's records
log "starting zads-host.exe"
(cd "$win" && exec wine ./zads-host.exe) >"$win/zads-host.out" 2>&1 &
host_pid=$!
echo "$host_pid" >"$win/zads-host.pid"
for _ in $(seq $((START_TIMEOUT * 10))); do
  port_open && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
if ! port_open; then
  log "the engine did not listen on port $PORT within ${START_TIMEOUT}s"
  cat "$win/zads-host.out" || true
  exit 1
fi

# The host's status server (127.0.0.1:9466): /healthz answers 200 ok once
# the engine listens (bounded poll; curl from this side).
log "zads-host.exe's status server: /healthz"
health=""
for _ in $(seq 50); do
  health=$(curl -s -m 2 http://127.0.0.1:9466/healthz || true)
  [ "$health" = "ok" ] && break
  sleep 0.1
done
if [ "$health" != "ok" ]; then
  log "FAILED: /healthz of zads-host.exe answered '$health', not ok"
  failed=1
fi
if [ "$(curl -s -m 2 -o /dev/null -w '%{http_code}' -X POST http://127.0.0.1:9466/healthz)" != 405 ]; then
  log "FAILED: the status server of zads-host.exe did not refuse a POST with 405"
  failed=1
fi

log "running $(basename "$e2e") against the engine under Wine"
if ! ZADS_E2E_EXTERNAL=1 ZADS_E2E_STORE_DIR="$store" \
    ZADS_E2E_LOG="$WINEPREFIX/drive_c/zadslog.log" \
    timeout "$TEST_TIMEOUT" "$e2e" --gtest_brief=1; then
  log "FAILED: $(basename "$e2e")"
  failed=1
fi

# The same page, document and metrics from zads-host.exe, after the e2e
# suite's traffic: the metrics parse (promtool, where installed) and count
# requests, the document is JSON with the engine listening and the log's
# last records read through the DLL host's shared open, the page is drawn.
log "zads-host.exe's status server: /metrics, /status.json, /"
# the suite's last tests restart the engine: wait (bounded) until it listens again
for _ in $(seq 100); do
  [ "$(curl -s -m 2 http://127.0.0.1:9466/healthz || true)" = "ok" ] && break
  sleep 0.1
done
curl -s -m 5 http://127.0.0.1:9466/metrics >"$win/status-metrics.txt" || true
curl -s -m 5 http://127.0.0.1:9466/status.json >"$win/status-status.json" || true
curl -s -m 5 http://127.0.0.1:9466/ >"$win/status-page.html" || true
if ! grep -Eq '^zads_requests_total\{command="ZADC_KEEP_ALIVE"\} [1-9]' "$win/status-metrics.txt"; then
  log "FAILED: /metrics of zads-host.exe counts no KEEP_ALIVE"
  failed=1
elif command -v promtool >/dev/null && ! promtool check metrics <"$win/status-metrics.txt" >"$win/status-promtool.txt" 2>&1; then
  log "FAILED: promtool check metrics on zads-host.exe's /metrics: $(head -3 "$win/status-promtool.txt")"
  failed=1
fi
if ! python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert d["engine"]["state"] == "listening", d["engine"]
assert d["log"]["size"] > 0 and d["log"]["tail"], d["log"]
assert len(d["history"]["samples"]) >= 1
for k in ("clients", "catalogue", "elections", "clicks"):
    assert k in d, k
' "$win/status-status.json" 2>"$win/status-status.err"; then
  log "FAILED: /status.json of zads-host.exe: $(tail -1 "$win/status-status.err")"
  failed=1
fi
if ! grep -q 'Clients online' "$win/status-page.html" || ! grep -q '<pre class="tail">ADS1.0' "$win/status-page.html"; then
  log "FAILED: the status page of zads-host.exe lacks its clients or its log records"
  failed=1
fi

log "zads.exe downloads (tools/dev/wine-cli-get.sh)"
if ! timeout "$TEST_TIMEOUT" "$(dirname "$0")/wine-cli-get.sh" "$win" "$native"; then
  log "FAILED: zads.exe downloads"
  failed=1
fi

# Restarts by a client (ZADC_REQ_REBOOTENGINE): the host stops the engine
# and starts it again, RESTART_RUNS times in a row, each stop and start
# within the test's bounds (a stop that gave a thread up takes over 5 s).
log "restarting the engine $RESTART_RUNS times in a row (ZADC_REQ_REBOOTENGINE)"
if ! ZADS_E2E_EXTERNAL=1 ZADS_E2E_STORE_DIR="$store" \
    ZADS_E2E_LOG="$WINEPREFIX/drive_c/zadslog.log" \
    timeout "$TEST_TIMEOUT" "$e2e" --gtest_brief=1 --gtest_repeat="$RESTART_RUNS" \
      --gtest_filter=ProtocolE2E.RebootIsAnsweredAndRestartsTheEngine; then
  log "FAILED: restarts of the engine"
  failed=1
fi
if ! kill -0 "$host_pid" 2>/dev/null; then
  log "zads-host.exe ended during the restarts"
  failed=1
fi

log "stopping zads-host.exe (Ctrl-C)"
stop_host
cat "$win/zads-host.out"
# the engine's stop sequence ends with this record
if ! grep -q "Closing ADS Io Data-Service" "$WINEPREFIX/drive_c/zadslog.log" 2>/dev/null; then
  log "the log has no record of the engine's stop"
  failed=1
fi
# The host as a service of Wine's service manager: --install, sc start, a
# round trip, sc stop with the engine's stop record, --uninstall. Wine's
# services.exe ends every service once no other Wine process runs (and
# starts the automatic ones again with the next), so a keeper process (cmd
# reading a pipe that a bounded sleep holds open) runs for the whole step.
service_state() {
  timeout 30 wine sc query zads-host 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4; exit}'
}
wait_service_state() {  # STATE: waits at most SERVICE_TIMEOUT seconds
  for _ in $(seq $((SERVICE_TIMEOUT * 5))); do
    [ "$(service_state)" = "$1" ] && return 0
    sleep 0.2
  done
  return 1
}
service_failed() {
  log "FAILED: service: $*"
  cat "$win/zads-host-service.log" 2>/dev/null || true
  failed=1
}
log "the host as a service: install, start, a round trip, stop, uninstall"
rm -f "$WINEPREFIX/drive_c/zadslog.log" "$win/zads-host-service.log"
(sleep $((SERVICE_TIMEOUT * 8)) & echo $! >"$win/service-keeper.pid"; wait) | wine cmd >/dev/null 2>&1 &
keeper_pid=$!
# The prefix boots (its service manager starting the automatic services)
# before the install: a manager that started after it would start the new
# service by itself. sc returns once the manager answers.
sleep 1
timeout 30 wine sc query type= service >/dev/null 2>&1 || true
if ! out=$(cd "$win" && ZADS_ALLOWED_CLIENTS=127.0.0.0/8 timeout "$SERVICE_TIMEOUT" wine ./zads-host.exe --install 2>&1); then
  service_failed "--install: $out"
else
  echo "$out" | tr -d '\r'
  params=$(timeout 30 wine reg query 'HKLM\SYSTEM\CurrentControlSet\Services\zads-host\Parameters' 2>&1 | tr -d '\r')
  grep -q 'ZADS_ALLOWED_CLIENTS.*127.0.0.0/8' <<<"$params" || service_failed "the settings were not recorded: $params"
  [ "$(service_state)" = STOPPED ] || service_failed "not STOPPED after --install: $(service_state)"
  timeout 30 wine sc start zads-host >/dev/null 2>&1 || service_failed "sc start"
  if ! wait_service_state RUNNING; then
    service_failed "not RUNNING within ${SERVICE_TIMEOUT}s: $(service_state)"
  elif ! out=$(timeout 30 "$native/zads" --server 127.0.0.1 --from 127.0.0.9 keepalive 2>&1); then
    service_failed "KEEP_ALIVE round trip: $out"
  else
    log "the service answered KEEP_ALIVE"
  fi
  timeout 30 wine sc stop zads-host >/dev/null 2>&1 || service_failed "sc stop"
  wait_service_state STOPPED || service_failed "not STOPPED within ${SERVICE_TIMEOUT}s: $(service_state)"
  grep -q "Closing ADS Io Data-Service" "$WINEPREFIX/drive_c/zadslog.log" 2>/dev/null ||
    service_failed "the log has no record of the engine's stop"
  grep -q "clients: 127.0.0.0/8" "$win/zads-host-service.log" 2>/dev/null ||
    service_failed "the service did not start with its recorded settings"
  grep -q "stopped, exit status 0" "$win/zads-host-service.log" 2>/dev/null ||
    service_failed "the service did not stop with exit status 0"
  timeout 30 wine sc query zads-host | tr -d '\r' | grep -E 'STATE|EXIT_CODE'
  if out=$(cd "$win" && timeout "$SERVICE_TIMEOUT" wine ./zads-host.exe --uninstall 2>&1); then
    echo "$out" | tr -d '\r'
  else
    service_failed "--uninstall: $out"
  fi
fi
stop_keeper
wineserver -w
# gone: the next boot of the prefix finds no such service
if timeout 30 wine sc query zads-host >/dev/null 2>&1; then
  service_failed "sc query still finds zads-host after --uninstall"
else
  log "sc query: zads-host is gone"
fi
cat "$win/zads-host-service.log" 2>/dev/null || true

if [ "$failed" -ne 0 ]; then
  log "FAILED"
  exit 1
fi
log "passed"
