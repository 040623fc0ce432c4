#!/usr/bin/env bash
# zads.exe's downloads under Wine, against an engine already listening on
# 127.0.0.1:9465 (tools/dev/test-windows.sh runs it with zads-host.exe):
# a failed get leaves an existing file as it was, a whole one replaces it
# (MoveFileExA), NUL is written as a device, and Ctrl-C (SIGINT, which Wine
# delivers as CTRL_C_EVENT) removes the part file and exits 130.
# Usage: wine-cli-get.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR. Exit 1 on a failure.
set -u
win=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then echo "wine-cli-get: ok: $what"; else echo "wine-cli-get: FAILED: $what"; failed=1; fi
}
zads() { (cd "$work/w" && exec wine "$win/zads.exe" --timeout 5000 "$@" >"$work/out" 2>>"$work/err"); }

mkdir -p "$work/w"
head -c 64000000 /dev/urandom >"$work/big.bin"
"$native/zads" --from 127.0.0.41 put WineBig "$work/big.bin" --version 1-0 --add-header >/dev/null || exit 1
echo good >"$work/w/keep.dat"
parts() { ls "$work/w" | grep -c '\.part$'; }

zads get Missing -o keep.dat; rc=$?
check "a missing ad: exit 1, keep.dat as it was" test "$rc:$(cat "$work/w/keep.dat"):$(parts)" = "1:good:0"
zads --port 9 get WineBig -o keep.dat; rc=$?
check "no engine on the port: exit 3, keep.dat as it was" test "$rc:$(cat "$work/w/keep.dat"):$(parts)" = "3:good:0"
zads get ../up; rc=$?
check "a name with a folder part: exit 2, nothing made" test "$rc:$(ls "$work" | tr '\n' ' ')" = "2:big.bin err out w "
zads get WineBig -o NUL; rc=$?
check "NUL is written as the device" test "$rc:$(parts):$(ls "$work/w")" = "0:0:keep.dat"

(cd "$work/w" && exec wine "$win/zads.exe" --timeout 5000 get WineBig -o keep.dat 2>>"$work/err") &
pid=$!
for _ in $(seq 2000); do
  part=$(ls "$work/w" | grep '\.part$' | head -1)
  [ -n "$part" ] && [ "$(stat -c %s "$work/w/$part" 2>/dev/null || echo 0)" -gt 0 ] && break
  sleep 0.005
done
kill -STOP "$pid" 2>/dev/null
midway=$(parts)
kill -INT "$pid" 2>/dev/null
kill -CONT "$pid" 2>/dev/null
wait "$pid"; rc=$?
if [ "$midway" = 1 ] && [ "$rc" = 0 ]; then
  # Wine delivers Ctrl-C to a handler thread of its own while the transfer
  # goes on; on a loaded machine the last chunks can come first. Then the
  # download must have ended whole, as any other.
  tail -c +65 "$work/w/keep.dat" | cmp -s - "$work/big.bin"
  check "Ctrl-C after the last chunk: the whole ad, no part file" test "$?:$(parts)" = "0:0"
  echo good >"$work/w/keep.dat"
elif [ "$midway" = 1 ]; then
  # Wine sometimes loses the exit status of a process that ends from its
  # console control thread and reports a kill (137, seen about once in 16
  # runs on a loaded machine); the files and the message are what is checked
  # then.
  [ "$rc" = 137 ] && echo "wine-cli-get: Wine reported the interrupted zads.exe as killed (137)" && rc=130
  got="$rc:$(head -c 20 "$work/w/keep.dat" | tr -cd '[:print:]'):$(parts)"
  check "Ctrl-C midway: exit 130, part file gone, keep.dat as it was (got $got)" test "$got" = "130:good:0"
  grep -q 'zads: interrupted: the partial download was removed' "$work/err"
  check "Ctrl-C midway says interrupted" test $? = 0
else
  echo "wine-cli-get: the download ended before Ctrl-C (not checked)"
fi

zads get WineBig -o keep.dat; rc=$?
check "a whole download replaces keep.dat" test "$rc:$(parts)" = "0:0"
tail -c +65 "$work/w/keep.dat" | cmp -s - "$work/big.bin"
check "what replaced keep.dat is the ad" test $? = 0
"$native/zads" --from 127.0.0.41 rm WineBig >/dev/null
exit $failed
