#!/bin/sh
# Runs the host with its engine in the foreground from the build folder, as
# a cafe runs it from its install folder: the store is <builddir>/ZormADSPath
# and the log <builddir>/zadslog.log, where `zads log` (beside the host)
# finds it. Usage: tools/dev/run-demo.sh <builddir>
set -eu

build=${1:-build}
if [ ! -x "$build/zads-host" ] || [ ! -f "$build/libzads.so" ] || [ ! -x "$build/zads" ]; then
  echo "run-demo: $build/zads-host, $build/libzads.so or $build/zads is missing; build first (make)" >&2
  exit 1
fi
build=$(cd "$build" && pwd)
unset ZADS_DRIVE_C  # the log goes beside the host, where zads looks for it

rel=$(realpath --relative-to="$PWD" "$build" 2>/dev/null || echo "$build")
cat <<INFO
zads demo: the engine on port 9465 of every interface
  store: $rel/ZormADSPath
  log:   $rel/zadslog.log

In another terminal:
  head -c 1000000 /dev/urandom > spring.dat
  $rel/zads put Spring spring.dat --version 1-0 --add-header
  $rel/zads versions
  $rel/zads get Spring -o copy.dat
  $rel/zads log --follow
  $rel/zads --help

Ctrl-C stops the engine.
INFO

exec "$build/zads-host"
