#!/usr/bin/env bash
# Installs the Debian packages that building and testing zads need, when they
# are missing. Usage: install-deps.sh [native|windows|bench|fuzz|thread-safety|package|metrics]...
set -euo pipefail

want=(cmake g++ make libgtest-dev libgmock-dev libssl-dev libcli11-dev nlohmann-json3-dev python3)
for kind in "$@"; do
  case "$kind" in
    native) ;;
    bench) want+=(libbenchmark-dev redis-server nginx-light iproute2) ;;
    fuzz) want+=(clang libclang-rt-14-dev) ;;
    thread-safety) want+=(clang) ;;
    # the Debian package and its test: dpkg-shlibdeps, systemd-analyze,
    # systemd-sysusers, setpriv, unshare
    package) want+=(dpkg-dev fakeroot systemd util-linux iproute2) ;;
    # promtool, which checks the host's metrics text (the test skips that
    # check without it)
    metrics) want+=(prometheus) ;;
    windows) want+=(mingw-w64 g++-mingw-w64-i686-posix wine wine32:i386) ;;
    *) echo "unknown kind: $kind" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
for p in "${missing[@]}"; do
  case "$p" in
    *:i386) dpkg --print-foreign-architectures | grep -q i386 || $sudo dpkg --add-architecture i386 ;;
  esac
done
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
