#!/usr/bin/env bash
# Installs what building and testing Korvel needs, from the distribution's packages.
# Idempotent: only missing packages are installed. Usage: setup.sh [all|probe]
#   all   the host build (simulated board, board emulator, tests), the cross
#         toolchain for the real image and the fuzzer: what `make run` and
#         `make test` need
#   probe the ST-Link and debugger tools for a real board (what `make flash` and
#         `make debug` need; nothing else does)
set -euo pipefail

what=${1:-all}

all_pkgs=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev gnuplot-nox
  libunicorn-dev libelf-dev
  clang libclang-rt-14-dev
  gcc-arm-none-eabi binutils-arm-none-eabi picolibc-arm-none-eabi libstdc++-arm-none-eabi-picolibc)

probe_pkgs=(stlink-tools openocd gdb-multiarch)

case "$what" in
  all) pkgs=("${all_pkgs[@]}") ;;
  probe) pkgs=("${probe_pkgs[@]}") ;;
  *) echo "usage: $0 [all|probe]" >&2; exit 2 ;;
esac

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
  echo "This is not a Debian or Ubuntu system. Install these packages (or your system's equivalents) and run again:" >&2
  printf '  %s\n' "${pkgs[@]}" >&2
  exit 1
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
