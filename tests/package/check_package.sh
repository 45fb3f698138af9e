#!/usr/bin/env bash
# Checks the Debian package cpack made in WORK (qelvaro_VERSION_<arch>.deb):
#   check_package.sh WORK VERSION usr/bin/PROGRAM...
# its file list (the programs and nothing else in usr/bin, the shipped settings, the desktop entry
# and icon when the window program is packed, the copyright file), its control fields, and a first
# run of the unpacked qelvaro-cli with HOME and the XDG folders inside WORK: it screens the demo
# market and makes the user's settings file, mode 0600 in a 0700 folder. The scratch root goes on
# success and stays for a look on failure.
set -euo pipefail
work=$1
version=$2
shift 2
programs=("$@")

fail() { echo "FAIL: $*" >&2; exit 1; }

debs=("$work"/qelvaro_"$version"_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single package qelvaro_${version}_*.deb in $work"
deb=${debs[0]}

# ---- the control fields
[ "$(dpkg-deb -f "$deb" Package)" = qelvaro ] || fail "Package"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libcurl4 libsodium23 qt6-translations-l10n; do
  [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "Depends lacks $needed: $depends"
done
[[ "$(dpkg-deb -f "$deb" Recommends)" == *fonts-arphic-uming* ]] || fail "Recommends lacks fonts-arphic-uming"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
description=$(dpkg-deb -f "$deb" Description)
[[ "$description" == *screener* && "$description" == *选股* ]] || fail "Description in both languages: $description"

# ---- the files
listing=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./||')
expect=("${programs[@]}" usr/share/qelvaro/ConSetIni.DLL usr/share/doc/qelvaro/copyright)
if printf '%s\n' "${programs[@]}" | grep -qx usr/bin/qelvaro; then
  expect+=(usr/share/applications/qelvaro.desktop usr/share/icons/hicolor/scalable/apps/qelvaro.svg)
fi
for file in "${expect[@]}"; do
  grep -qx "$file" <<<"$listing" || fail "$file not in the package"
done
in_bin=$(grep -E '^usr/bin/.+[^/]$' <<<"$listing" | sort)
[ "$in_bin" = "$(printf '%s\n' "${programs[@]}" | sort)" ] || fail "usr/bin holds: $in_bin"
! grep -Eq '(_tests|bench|fuzz)' <<<"$listing" || fail "tests or benchmarks packed: $(grep -E '(_tests|bench|fuzz)' <<<"$listing")"

root=$work/root
home=$work/home
rm -rf "$root" "$home"
dpkg-deb -x "$deb" "$root"
for program in "${programs[@]}"; do
  [ -x "$root/$program" ] || fail "$program is no executable"
done

desktop=$root/usr/share/applications/qelvaro.desktop
if [ -f "$desktop" ]; then
  for line in 'Type=Application' 'Name=Qelvaro' 'Name[zh_CN]=趋势选股' 'Exec=qelvaro' 'Icon=qelvaro' \
               'Categories=Office;Finance;'; do
    grep -qxF "$line" "$desktop" || fail "desktop entry lacks $line"
  done
  grep -q '^Comment=.' "$desktop" && grep -q '^Comment\[zh_CN\]=.' "$desktop" || fail "desktop entry lacks a Comment"
  grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/qelvaro.svg" || fail "the icon is no SVG"
fi
cmp -s "$root/usr/share/qelvaro/ConSetIni.DLL" "$(dirname "$0")/../../data/ConSetIni.DLL" ||
  fail "the shipped settings differ from data/ConSetIni.DLL"

# ---- the first run, as installed, with the shipped filter values: the demo market yields hits
mkdir -p "$home"
out=$(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
          XDG_DATA_HOME="$home/.local/share" "$root/usr/bin/qelvaro-cli" screen --demo \
          2>"$work/screen.err") ||
  fail "qelvaro-cli screen --demo ended with $?: $(tail -5 "$work/screen.err")"
grep -Eq '^[0-9]{6}	' <<<"$out" || fail "no stock screened: $out"
grep -q '^选股完成：' <(tail -1 "$work/screen.err") || fail "the run did not end with its count: $(tail -3 "$work/screen.err")"
settings=$home/.config/qelvaro/ConSetIni.DLL
[ -f "$settings" ] || fail "no settings file $settings"
[ "$(stat -c %a "$settings")" = 600 ] || fail "$settings has mode $(stat -c %a "$settings")"
[ "$(stat -c %a "$(dirname "$settings")")" = 700 ] || fail "$(dirname "$settings") has mode $(stat -c %a "$(dirname "$settings")")"
[ ! -e "$root/usr/bin/ConSetIni.DLL" ] || fail "the installed program wrote beside itself"
[ "$(find "$root" -newer "$deb" -type f | wc -l)" = 0 ] || fail "written into the installation: $(find "$root" -newer "$deb" -type f)"

rm -rf "$root" "$home" "$work/screen.err"
echo "package $deb: files, fields and first run as installed are right"
