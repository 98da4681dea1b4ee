#!/usr/bin/env bash
# Checks the plugin's dynamic section, which is part of its contract with
# the host: its name, what it needs, what it exports and what it leaves to
# the process. Its build gives it the host library it was built against and
# the contract's lists (cmake/contract_lists.cmake):
#   check_dynamic_section.sh PLUGIN_FILE HOST_LIBRARY EXPORTS CONTRACT_CALLS CALLS_BY_KIND
# EXPORTS the plugin's entry and its client hooks; CONTRACT_CALLS the calls
# the contract's header declares; CALLS_BY_KIND the three calls on a
# configuration and a registration for each kind of hook; each
# space-separated.
set -u
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
arguments plugin:PLUGIN_FILE host:HOST_LIBRARY exports:EXPORTS contract_calls:CONTRACT_CALLS \
    calls_by_kind:CALLS_BY_KIND -- "$@"
sorted() { tr ' ' '\n' <<<"$1" | sort | xargs; }
exports=$(sorted "$exports")
contract_calls=$(sorted "$contract_calls")
calls_by_kind=$(sorted "$calls_by_kind")
soname() { sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$1"; }

dynamic=$(readelf -d -W "$plugin") || exit 1
dynsyms=$(readelf --dyn-syms -W "$plugin") || exit 1
host_dynamic=$(readelf -d -W "$host") || exit 1
host_soname=$(soname "$host_dynamic")
[ -n "$host_soname" ] || { echo "FAILED: the host library $host has no soname"; exit 1; }

check "file name" "quillstone_probe.so" "$(basename "$plugin")"
check "soname" "quillstone_probe.so" "$(soname "$dynamic")"
# The host library, by its own soname, and the C runtime (with its dynamic
# loader, which provides thread-local storage); no C++ runtime, no unwinder.
check "needed libraries" "$(sorted "ld-linux-x86-64.so.2 libc.so.6 $host_soname")" \
    "$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | sort | xargs)"
check "immediate binding" "yes" \
    "$(grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" && echo yes || echo no)"
check "defined dynamic symbols: its entry and its client hooks" "$exports" \
    "$(nm -D --defined-only "$plugin" | awk '{print $3}' | sort | xargs)"
check "harness symbols left to the process" "moxtally test_conf_get test_curr test_fail0 test_level" \
    "$(nm -D --undefined-only "$plugin" | awk '{print $2}' | grep -E '^(test_|moxtally)' | sort | xargs)"
# Exactly the calls the contract header declares: copy, set and destroy a
# configuration, and a registration per hook kind; a host that offers only
# these must be enough.
check "the contract's calls: the three on a configuration and a registration per hook kind" \
    "$calls_by_kind" "$contract_calls"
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
