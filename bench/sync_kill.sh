#!/usr/bin/env bash
# Kills `qelvaro-cli sync` with SIGKILL at random moments against a simulator and checks the
# store each time:
#   1. after the kill: the file passes sqlite3's integrity check, holds no bars of a stock without
#      its mark, and every stock marked up to date has exactly the bars and mark of an
#      uninterrupted run's store;
#   2. a sync run to completion on the killed store then gives the whole reference store.
# Usage: sync_kill.sh QELVARO_CLI QELVARO_MARKET [kills=20] [stocks=300] [days=1200] [seed]
set -u
cli=$1
market=$2
kills=${3:-20}
stocks=${4:-300}
days=${5:-1200}
RANDOM=${6:-$$}

work=$(mktemp -d /tmp/sync-kill-XXXXXX)
market_pid=
cleanup() {
    [ -n "$market_pid" ] && kill "$market_pid" 2>/dev/null && wait "$market_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$market" --stocks "$stocks" --seed 7 --days "$days" --today 2018-05-12 --latency-ms 5 >"$work/market.out" &
market_pid=$!
for _ in $(seq 100); do
    [ -s "$work/market.out" ] && break
    sleep 0.1
done
url=$(head -n1 "$work/market.out")
[ -n "$url" ] || { echo "the simulator gave no address"; exit 1; }

export QELVARO_NOW=2018-05-12T16:00:00
export XDG_DATA_HOME="$work/data"

# A settings file whose store is $1; every host at the simulator, with no rate limit.
config() {
    {
        echo "[SOURCES]"
        for host in TENCENT_QT TENCENT_KLINE EASTMONEY_LIST EASTMONEY_KLINE SINA_HQ SINA_KLINE SINA_LIST; do
            printf '%s=%s\n%s_CONNECTIONS=4\n%s_RATE=0\n' "$host" "$url" "$host" "$host"
        done
        printf '[STORE]\nPATH=%s\n' "$1"
    } >"$work/config.ini"
    echo "$work/config.ini"
}

sync_into() {  # store, log
    "$cli" sync --config "$(config "$1")" --source HISTORY=eastmoney >"$2" 2>&1
}

# The store's code list, marks and bars by code and source name, sorted; with $2=marked only the
# marks and the bars of the stocks marked.
dump() {
    local where="" stocks="SELECT 'stock', code, name, board FROM stocks ORDER BY 2;"
    if [ "${2:-}" = marked ]; then
        where="WHERE EXISTS (SELECT 1 FROM marks m WHERE m.stock=b.stock AND m.source=b.source)"
        stocks=""
    fi
    sqlite3 "$1" <<SQL
.mode list
$stocks
SELECT 'mark', s.code, so.name, m.name, m.covered_from, quote(m.prev_close), m.up_to, m.updated_on
  FROM marks m JOIN stocks s ON s.id=m.stock JOIN sources so ON so.id=m.source ORDER BY 2, 3;
SELECT 'bar', s.code, so.name, b.day, quote(b.open), quote(b.high), quote(b.low), quote(b.close), quote(b.volume),
       quote(b.amount), quote(b.turnover), quote(b.prev_close), quote(b.change_pct)
  FROM bars b JOIN stocks s ON s.id=b.stock JOIN sources so ON so.id=b.source $where ORDER BY 2, 3, 4;
SQL
}

start=$(date +%s.%N)
sync_into "$work/reference.sqlite" "$work/reference.log" || { echo "the reference sync failed:"; tail -5 "$work/reference.log"; exit 1; }
full=$(echo "$(date +%s.%N) - $start" | bc)
dump "$work/reference.sqlite" >"$work/reference.txt"
echo "reference: $(grep -c '^mark' "$work/reference.txt") stocks, $(grep -c '^bar' "$work/reference.txt") bars, ${full}s"

failures=0
for i in $(seq "$kills"); do
    store="$work/trial.sqlite"
    rm -f "$store" "$store-wal" "$store-shm"
    # A moment within the uninterrupted run's time (the code list, the first writes, the rest).
    delay=$(echo "scale=3; $full * $((RANDOM % 1000)) / 1000" | bc)
    "$cli" sync --config "$(config "$store")" --source HISTORY=eastmoney >"$work/trial.log" 2>&1 &
    pid=$!
    sleep "$delay"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    problem=""
    marked=0
    if [ -f "$store" ]; then
        check=$(sqlite3 "$store" "PRAGMA integrity_check;")
        [ "$check" = ok ] || problem="integrity: $check"
        orphans=$(sqlite3 "$store" "SELECT count(*) FROM bars b WHERE NOT EXISTS
            (SELECT 1 FROM marks m WHERE m.stock=b.stock AND m.source=b.source);" 2>&1)
        [ "$orphans" = 0 ] || problem="$problem bars without a mark: $orphans"
        dump "$store" marked >"$work/trial.txt"
        marked=$(grep -c '^mark' "$work/trial.txt")
        # Every marked stock's lines must be the reference's lines of that stock.
        grep -o '^[a-z]*|[0-9]*|[a-z]*|' "$work/trial.txt" | sed 's/^[a-z]*|//' | sort -u >"$work/codes.txt"
        grep -F -f <(sed 's/^/|/' "$work/codes.txt") "$work/reference.txt" >"$work/expected.txt"
        cmp -s "$work/trial.txt" "$work/expected.txt" || problem="$problem marked stocks differ from the reference"
    fi
    sync_into "$store" "$work/resume.log" || problem="$problem the resumed sync failed: $(tail -1 "$work/resume.log")"
    dump "$store" >"$work/resumed.txt"
    cmp -s "$work/resumed.txt" "$work/reference.txt" || problem="$problem the resumed store differs from the reference"
    printf 'kill %2d at %6.3fs: %4d stocks marked  %s\n' "$i" "$delay" "$marked" "${problem:-ok}"
    [ -z "$problem" ] || failures=$((failures + 1))
done
echo "$failures of $kills kills failed"
[ "$failures" = 0 ]
