#!/bin/sh
# Runs the host with its engine in the foreground, in <builddir>/demo/: the
# store is <builddir>/demo/ZormADSPath and the log <builddir>/demo/zadslog.log.
# Usage: tools/dev/run-demo.sh <builddir>
set -eu

build=${1:-build}
if [ ! -x "$build/zads-host" ] || [ ! -f "$build/libzads.so" ]; then
  echo "run-demo: $build/zads-host or $build/libzads.so is missing; build first (make)" >&2
  exit 1
fi

demo=$(cd "$build" && pwd)/demo
mkdir -p "$demo"
cp -f "$build/zads-host" "$build/libzads.so" "$demo/"
ZADS_DRIVE_C=$demo
export ZADS_DRIVE_C

cat <<INFO
zads demo
  store: $demo/ZormADSPath
  log:   $demo/zadslog.log

In another terminal:
  $build/zads versions
  $build/zads put Spring some-file.bin --version 1-0 --with-header
  $build/zads get Spring -o /tmp/Spring.dat
  $build/zads log $demo/zadslog.log --follow
  $build/zads --help

Ctrl-C stops the engine.
INFO

exec "$demo/zads-host"
