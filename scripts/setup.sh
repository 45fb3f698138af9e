#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Qelvaro need.
# Idempotent: packages already present are left alone; apt-get runs only when one is missing.
#   scripts/setup.sh          what the normal build needs (gcc)
#   scripts/setup.sh --fuzz   also clang and its sanitizer and libFuzzer runtimes (scripts/fuzz)
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev libqt6sql6-sqlite qt6-svg-dev
  libcurl4-openssl-dev libsodium-dev libcpp-httplib-dev libsqlite3-dev
  xvfb xauth imagemagick x11-utils python3-xlrd fonts-arphic-uming
)
for arg in "$@"; do
  case "$arg" in
    --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    *) echo "未知参数：$arg（可用：--fuzz）" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "安装缺少的软件包：${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
