#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing
# (the desktop example: SDL2, Xvfb and xwd; the header test: X11 and curses).
# Usage: scripts/deps.sh [--bench] [--fuzz] [--browser]
#   --browser: what the browser test needs (chromium, and npm unless a
#   Node.js with npm is already on PATH)
set -euo pipefail
pkgs=(cmake g++ make pkg-config binutils libgtest-dev libpng-dev zlib1g-dev libfreetype-dev
      libfontconfig-dev fonts-liberation fontconfig nlohmann-json3-dev libcli11-dev
      libcpp-httplib-dev libmuparser-dev curl libboost-dev libssl-dev openssl
      libmosquitto-dev mosquitto mosquitto-clients
      libsodium-dev libsqlite3-dev sqlite3 libssl-dev openssl
      libmodbus-dev python3-pymodbus mbpoll
      libsdl2-dev xvfb x11-apps libx11-dev libncurses-dev)
for a in "$@"; do
  case "$a" in
    --bench) pkgs+=(libbenchmark-dev libcairo2-dev) ;;
    --fuzz) pkgs+=(clang libclang-rt-14-dev) ;;
    --browser)
      pkgs+=(chromium)
      command -v npm >/dev/null 2>&1 || pkgs+=(npm) ;;
  esac
done
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
