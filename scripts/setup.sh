#!/usr/bin/env bash
# Installs what building and testing Korvel needs, from the distribution's packages.
# Idempotent: only missing packages are installed. Usage: setup.sh TARGET...
#   host      the host build: korvel-sim, korvel-emu, korvel-monitor, the tests'
#             programs (what `make run` needs)
#   firmware  the cross toolchain for the real image (`make firmware`)
#   fuzz      clang and its fuzzer run-time (`make fuzz`)
#   fuzz-coverage  the same and llvm-profdata, llvm-cov (`make fuzz-coverage`)
#   test      everything `make test` needs: the three above and the real clients
#             the tests drive (gdb-multiarch, picocom, socat, sigrok-cli, chromium)
#   debug-emu gdb-multiarch for `make debug-emu`
#   probe     the ST-Link and debugger tools for a real board (`make flash`,
#             `make debug`; nothing else needs them)
#   bench     linux-perf for the emulator's profile in `make bench`
#   all       the same as test
set -euo pipefail

host_pkgs=(cmake make g++ pkg-config libgtest-dev gnuplot-nox
  libunicorn-dev libelf-dev libcli11-dev
  libserialport-dev libcpp-httplib-dev nlohmann-json3-dev libjs-three libjs-chart.js help2man libyaml-cpp-dev)
firmware_pkgs=(cmake make gcc-arm-none-eabi binutils-arm-none-eabi picolibc-arm-none-eabi
  libstdc++-arm-none-eabi-picolibc)
fuzz_pkgs=(cmake make clang libclang-rt-dev)
client_pkgs=(gdb-multiarch picocom socat sigrok-cli chromium)
probe_pkgs=(stlink-tools openocd gdb-multiarch)

pkgs=()
[ $# -eq 0 ] && set -- all
for what in "$@"; do
  case "$what" in
    host) pkgs+=("${host_pkgs[@]}") ;;
    firmware) pkgs+=("${firmware_pkgs[@]}") ;;
    fuzz) pkgs+=("${fuzz_pkgs[@]}") ;;
    fuzz-coverage) pkgs+=("${fuzz_pkgs[@]}" llvm) ;;
    test | all) pkgs+=("${host_pkgs[@]}" "${firmware_pkgs[@]}" "${fuzz_pkgs[@]}" "${client_pkgs[@]}") ;;
    debug-emu) pkgs+=(gdb-multiarch) ;;
    probe) pkgs+=("${probe_pkgs[@]}") ;;
    bench) pkgs+=(linux-perf) ;;
    *) echo "usage: $0 [host|firmware|fuzz|fuzz-coverage|test|debug-emu|probe|bench|all]..." >&2; exit 2 ;;
  esac
done

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
  echo "This is not a Debian or Ubuntu system. Install these packages (or your system's equivalents) and run again:" >&2
  printf '  %s\n' "${pkgs[@]}" | sort -u >&2
  exit 1
fi

missing=()
for p in $(printf '%s\n' "${pkgs[@]}" | sort -u); do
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
