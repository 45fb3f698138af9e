# Sourced by the scripts: one line for each step, the tools' own output kept in a log file that is
# shown (its path and last lines) only when a step fails.
#   quiet_log NAME           sets QUIET_LOG to ${XDG_CACHE_HOME:-~/.cache}/qelvaro/NAME.log (emptied)
#   quiet_step TEXT CMD...   prints TEXT, runs CMD with its output appended to the log; on failure
#                            prints the log's path and last 20 lines and ends the script (status 1)

quiet_log() {
    local folder="${XDG_CACHE_HOME:-$HOME/.cache}/qelvaro"
    (umask 077 && mkdir -p "$folder")
    QUIET_LOG="$folder/$1.log"
    : >"$QUIET_LOG"
}

quiet_step() {
    local text=$1
    shift
    echo "$text" >&2
    { echo "== $text"; echo "\$ $*"; } >>"$QUIET_LOG"
    if ! "$@" >>"$QUIET_LOG" 2>&1; then
        echo "失败：$text" >&2
        echo "详细输出见日志 $QUIET_LOG，最后 20 行：" >&2
        tail -n 20 "$QUIET_LOG" >&2
        exit 1
    fi
}
