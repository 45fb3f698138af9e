#!/usr/bin/env bash
# A full screening run of 3000 stocks on four workers: qelvaro-cli screen against a separate
# qelvaro-market process, both built with ThreadSanitizer. Every stock passes the filter and every
# analysed stock writes a row; the run passes when both programs end cleanly and neither reports.
# Usage: screening_3000.sh QELVARO_CLI QELVARO_MARKET
set -euo pipefail

cli=$1
market=$2
stocks=3000
dir=$(mktemp -d "${TMPDIR:-/tmp}/qelvaro-screen3000.XXXXXX")
market_pid=

cleanup() {
    if [ -n "$market_pid" ]; then kill "$market_pid" 2>/dev/null || true; fi
    rm -rf "$dir"
}
trap cleanup EXIT

fail() {
    echo "失败：$*" >&2
    for f in market.err cli.err; do
        if [ -s "$dir/$f" ]; then echo "--- $f (末尾)" >&2; tail -n 60 "$dir/$f" >&2; fi
    done
    exit 1
}

# The simulator prints its base URL once it listens.
"$market" --stocks "$stocks" --seed 7 --days 250 --today 2018-05-12 >"$dir/url" 2>"$dir/market.err" &
market_pid=$!
for _ in $(seq 1 1200); do
    [ -s "$dir/url" ] && break
    kill -0 "$market_pid" 2>/dev/null || fail "qelvaro-market 提前退出"
    sleep 0.1
done
url=$(head -n 1 "$dir/url")
[ -n "$url" ] || fail "qelvaro-market 没有给出地址"

printf '[HOSTS]\nQUOTE=%s\nHISTORY=%s\nREALTIME=%s\n[RXGOPT]\nQSRQ=2018-01-02\n' "$url" "$url" "$url" >"$dir/ConSetIni.DLL"

# A Saturday: one history request per stock and no real-time quote.
screen() {
    started=$(date +%s.%N)
    status=0
    QELVARO_NOW=2018-05-12T10:00:00 "$cli" screen \
        --JGA -1000000 --JGB 1000000 --ZFA -1000 --ZFB 1000 --MDA -100000 --MDB 100000 \
        --SZA -1000000 --SZB 1000000 --LB -1000 --HS -1000 \
        --config "$dir/ConSetIni.DLL" >"$dir/rows" 2>"$dir/cli.err" || status=$?
    finished=$(date +%s.%N)
}
screen
# Once seen under ThreadSanitizer on a loaded machine: the quote list answered with nothing at
# all and the run had no stock to analyse. The run is repeated once then, and says so; a
# sanitizer report still fails at once.
if [ "$status" -eq 0 ] && ! grep -q 'Sanitizer' "$dir/cli.err" && ! grep -q "获取记录数=$stocks" "$dir/cli.err"; then
    echo "行情列表不是 $stocks 只股票，重试一次；第一次的输出：" >&2
    tail -n 20 "$dir/cli.err" >&2
    screen
fi

kill -TERM "$market_pid"
market_status=0
wait "$market_pid" || market_status=$?
market_pid=

echo "qelvaro-cli screen: $(awk -v a="$started" -v b="$finished" 'BEGIN { printf "%.1f", b - a }') s" \
     "for $(wc -l <"$dir/rows") rows"
[ "$status" -eq 0 ] || fail "qelvaro-cli 退出码 $status"
[ "$market_status" -eq 0 ] || fail "qelvaro-market 退出码 $market_status"
if grep -l 'Sanitizer' "$dir/cli.err" "$dir/market.err"; then fail "检查工具有报告"; fi
grep -q "获取记录数=$stocks" "$dir/cli.err" || fail "行情列表不是 $stocks 只股票"
rows=$(wc -l <"$dir/rows")
[ "$rows" -eq "$stocks" ] || fail "结果 $rows 行，应为 $stocks 行"
