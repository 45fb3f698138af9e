#!/usr/bin/env bash
# Installs every Debian package that building, running, testing and packaging Qelvaro need.
# Idempotent: packages already present are left alone; apt-get runs only when one is missing, and
# then says in one line for each group what it installs; apt-get's own output goes to a log file.
#   scripts/setup.sh          what the normal build needs (gcc)
#   scripts/setup.sh --fuzz   also clang and its sanitizer and libFuzzer runtimes (scripts/fuzz)
set -euo pipefail
source "$(dirname "$0")/quiet.sh"

# Groups: what the line says, then the packages.
groups=(
  "安装编译工具（g++、cmake、pkg-config、ninja）…|build-essential cmake pkg-config ninja-build"
  "安装测试与性能测试库（GoogleTest、Google Benchmark）…|libgtest-dev libgmock-dev googletest libbenchmark-dev"
  "安装 Qt 6 图形界面库（含 SVG 支持与中文翻译）…|qt6-base-dev libqt6sql6-sqlite qt6-svg-dev qt6-translations-l10n"
  "安装网络、加密与数据库库（curl、libsodium、cpp-httplib、SQLite）…|libcurl4-openssl-dev libsodium-dev libcpp-httplib-dev libsqlite3-dev"
  "安装界面测试与截图工具（Xvfb、ImageMagick、表格读取）和宋体字体…|xvfb xauth imagemagick x11-utils python3-xlrd fonts-arphic-uming"
  "安装 Debian 打包工具（dpkg-dev、file）…|dpkg-dev file"
)
for arg in "$@"; do
  case "$arg" in
    --fuzz) groups+=("安装模糊测试工具（clang 14 与 libFuzzer）…|clang-14 libclang-rt-14-dev") ;;
    *) echo "未知参数：$arg（可用：--fuzz）" >&2; exit 2 ;;
  esac
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# The groups with something missing, each as "text|missing packages".
todo=()
for group in "${groups[@]}"; do
  missing=()
  for p in ${group#*|}; do
    installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] || todo+=("${group%%|*}|${missing[*]}")
done
[ ${#todo[@]} -eq 0 ] && exit 0

quiet_log setup
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
quiet_step "更新软件包索引…" "${sudo_cmd[@]}" apt-get update
for item in "${todo[@]}"; do
  read -r -a missing <<<"${item#*|}"
  quiet_step "${item%%|*}" "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
done
echo "所需软件包已全部安装。" >&2
