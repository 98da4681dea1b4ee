#!/usr/bin/env bash
# The report ended by a signal, one it catches or SIGKILL, takes the
# processes of its scenarios with it: with a host that never returns from
# destroying a client, some are running when it is killed, and none is
# left a moment after.
# Usage: check_ends_with_processes.sh REPORT PLUGIN_FILE
set -u
# shellcheck source=../tests/lib.sh
source "$(dirname "$0")/../tests/lib.sh"
arguments report:REPORT plugin:PLUGIN_FILE -- "$@"
for sig in KILL USR1 ALRM TERM; do
    QSP_CONTRACT_HOST_FAULT=destroy_hangs "$report" --time-limit 30 "$plugin" >/dev/null 2>&1 &
    pid=$!
    children=""
    for _ in $(seq 100); do
        children=$(pgrep -P "$pid" | tr '\n' ' ')
        [ -n "$children" ] && break
        sleep 0.05
    done
    if [ -z "$children" ]; then
        fail "SIG$sig: the report started no process within 5 seconds"
        kill -KILL "$pid" 2>/dev/null
        continue
    fi
    # The scenarios' processes under way, the hanging ones among them.
    sleep 0.5
    children="$children $(pgrep -P "$pid" | tr '\n' ' ')"
    kill -"$sig" "$pid"
    wait "$pid" 2>/dev/null
    left=""
    for _ in $(seq 40); do
        left=""
        for child in $children; do
            kill -0 "$child" 2>/dev/null && left+="$child "
        done
        [ -z "$left" ] && break
        sleep 0.05
    done
    if [ -n "$left" ]; then
        fail "SIG$sig: processes $left of the report's were still running 2 seconds after it ended"
        kill -KILL $left 2>/dev/null
    else
        echo "ok: SIG$sig: the report's processes ($children) ended with it"
    fi
done
finish
