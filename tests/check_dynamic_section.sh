#!/usr/bin/env bash
# Checks the plugin's dynamic section, which is part of its contract with
# the host: its name, what it needs, what it exports and what it leaves to
# the process. Usage: check_dynamic_section.sh PLUGIN_FILE CONTRACT_HEADER
set -u
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
plugin=$1
contract=$2
# The table of hook kinds beside the contract's header: "X(KIND, target, name)".
kinds=$(dirname "$contract")/trelm_hook_kinds.h
hooks_on() { sed -n "s/^ *X([A-Z_]*, *$1, *\([a-z_]*\)).*/\1/p" "$kinds"; }

dynamic=$(readelf -d -W "$plugin") || exit 1
dynsyms=$(readelf --dyn-syms -W "$plugin") || exit 1

check "file name" "quillstone_probe.so" "$(basename "$plugin")"
check "soname" "quillstone_probe.so" \
    "$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")"
# The host library and the C runtime (with its dynamic loader, which
# provides thread-local storage); no C++ runtime, no unwinder.
check "needed libraries" "ld-linux-x86-64.so.2 libc.so.6 libtrelm.so.1" \
    "$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | sort | xargs)"
check "immediate binding" "yes" \
    "$(grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" && echo yes || echo no)"
check "defined dynamic symbols: its entry and its client hooks" \
    "$( (echo conf_init; hooks_on client) | sort | xargs)" \
    "$(nm -D --defined-only "$plugin" | awk '{print $3}' | sort | xargs)"
check "harness symbols left to the process" "moxtally test_conf_get test_curr test_fail0 test_level" \
    "$(nm -D --undefined-only "$plugin" | awk '{print $2}' | grep -E '^(test_|moxtally)' | sort | xargs)"
# Exactly the calls the contract header declares: copy, set and destroy a
# configuration, and a registration per hook kind; a host that offers only
# these must be enough.
contract_calls=$(grep -vE '^ *(/?\*|#)' "$contract" | grep -oE '\btrelm_[a-z_]+\(' | tr -d '(' |
    grep -v '_t$' | sort -u | xargs)
check "the contract's calls: the three on a configuration and a registration per hook kind" \
    "$( (printf '%s\n' trelm_conf_dup_filter trelm_conf_set trelm_conf_destroy
        hooks_on conf | sed 's/^/trelm_conf_interceptor_add_/'
        hooks_on client | sed 's/^/trelm_interceptor_add_/') | sort | xargs)" "$contract_calls"
check "host symbols it takes" "$contract_calls" \
    "$(nm -D --undefined-only "$plugin" | awk '{print $2}' | grep '^trelm_' | sort | xargs)"
check "nothing else left to the process but the C library's" "" \
    "$(nm -D --undefined-only "$plugin" | awk '{print $NF}' |
        grep -vE '^(trelm_|test_|moxtally$|__gmon_start__$|_ITM_)|@GLIBC_' | xargs)"
check "test_curr is plain thread-local storage" "TLS" \
    "$(awk '$8 == "test_curr" {print $4}' <<<"$dynsyms")"
check "test_clock compiled in, not imported" "" \
    "$(nm -D "$plugin" | grep -w test_clock)"
check "no C++ symbols (TLS wrappers, runtime)" "" \
    "$(nm -D "$plugin" | awk '{print $NF}' | grep '^_Z' | xargs)"

finish
