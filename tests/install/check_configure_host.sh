#!/usr/bin/env bash
# What configure says of a host, or a host adapter, that cannot serve: a
# libtrelm whose header lacks a call of the plugin's contract and whose
# library lacks another, one whose header declares a hook type, a call or
# the message record otherwise, an adapter that does not compile, and one
# that lacks a call. Each is named in one message, before anything is
# built. A header with a comment, a declaration of its own and a renamed
# parameter added serves; a library with no link name and two major
# versions is refused, naming both; and for a soname that the contract-only
# host cannot take, configure says which tests it leaves out. The host is
# made here: the contract's header, and a library of stubs.
# Usage: check_configure_host.sh SOURCE_DIR C_COMPILER CXX_COMPILER CONTRACT_CALLS
# CONTRACT_CALLS: the calls the contract's header declares, space-separated
# (cmake/contract_lists.cmake).
set -uo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
arguments src:SOURCE_DIR cc:C_COMPILER cxx:CXX_COMPILER contract_calls:CONTRACT_CALLS -- "$@"
scratch

# A host: the contract's header as its trelm.h, less the calls named in
# $2 and changed by the Perl substitutions $4, and a library exporting
# every call of the contract but those in $3, whose soname is $5.
make_host() {
    local dir=$1 undeclared=$2 unexported=$3 changes=${4:-} soname=${5:-libtrelm.so.1} call
    mkdir -p "$dir/include" "$dir/lib"
    cp "$src/src/contract/trelm_contract.h" "$dir/include/trelm.h"
    for call in $undeclared; do
        perl -0pi -e "s/[^;{}]*\\b$call\\([^;]*;//" "$dir/include/trelm.h"
    done
    [ -z "$changes" ] || perl -0pi -e "$changes" "$dir/include/trelm.h"
    for call in $contract_calls; do
        [[ " $unexported " == *" $call "* ]] || echo "int $call(void) { return 0; }"
    done >"$dir/stubs.c"
    "$cc" -shared -fPIC -Wl,-soname,"$soname" -o "$dir/lib/libtrelm.so" "$dir/stubs.c" || exit 1
}

# An adapter that compiles against any contract header, without the calls
# named in $2, and with the text $3 added.
make_adapter() {
    local file=$1 left_out=$2 extra=$3
    {
        echo '#include "host_adapter.h"'
        echo "$extra"
        for call in "trelm_conf_t *qsp_host_conf_new(void) { return 0; }" \
            "int qsp_host_load(trelm_conf_t *c, const char *p, char *e, size_t s) { return -1; }" \
            "long qsp_host_conf_get(const trelm_conf_t *c, const char *n, char *v, size_t s) { return -1; }" \
            "trelm_t *qsp_host_client_new(trelm_conf_t *c, enum qsp_client_kind k, char *e, size_t s) { return 0; }" \
            "void qsp_host_client_destroy(trelm_t *t) {}" \
            "int qsp_host_send(trelm_t *t, struct qsp_event *e) { return -1; }" \
            "int qsp_host_acknowledge(trelm_t *t, struct qsp_event *e) { return -1; }" \
            "int qsp_host_consume(trelm_t *t, struct qsp_event *e) { return -1; }" \
            "int qsp_host_commit(trelm_t *t, struct qsp_event *e) { return -1; }" \
            "const char *qsp_host_err_text(trelm_resp_err_t e) { return \"\"; }"; do
            [[ -n "$left_out" && "$call" == *" $left_out("* ]] || echo "$call"
        done
    } >"$file"
}

# What configure said: the message after "CMake Error", as one line, with
# the scratch folder's name taken out.
configure_error() {
    LC_ALL=C cmake_message '^CMake Error' cmake -S "$src" -B "$work/build.$1" -G Ninja \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DQSP_BUILD_TESTS=OFF \
        -DQSP_HOST_PREFIX="$work/$2" ${3:+-DQSP_HOST_ADAPTER="$work/$3"} | sed "s|$work/||g; s| Call Stack (most recent call first):.*||"
}

make_host "$work/lacking" "trelm_conf_destroy trelm_interceptor_add_on_send" "trelm_interceptor_add_on_commit"
check "a host lacking calls of the contract" "The libtrelm under QSP_HOST_PREFIX does not offer \
the plugin's contract: trelm_conf_destroy is not declared in trelm.h; \
trelm_interceptor_add_on_send is not declared in trelm.h; trelm_interceptor_add_on_commit is not \
exported by lacking/lib/libtrelm.so" "$(configure_error lacking lacking)"

# A library by its major version alone is found, but not one of two.
mkdir -p "$work/two_majors"
cp -R "$work/lacking/include" "$work/two_majors/"
mkdir -p "$work/two_majors/lib"
cp "$work/lacking/lib/libtrelm.so" "$work/two_majors/lib/libtrelm.so.1"
cp "$work/lacking/lib/libtrelm.so" "$work/two_majors/lib/libtrelm.so.2"
check "a host with two major versions and no link name" "QSP_HOST_PREFIX=two_majors holds no \
libtrelm: no libtrelm.so in two_majors, and more than one major version \
(two_majors/lib/libtrelm.so.1 and two_majors/lib/libtrelm.so.2): link the one to use as \
libtrelm.so" "$(configure_error two_majors two_majors)"

# What a host's header may say otherwise than the contract: each named.
make_host "$work/hook_type" "" "" 's/\(trelm_t \*tl, void \*ic_opaque\);/(trelm_t *tl, const void *ic_opaque);/'
check "a hook type that differs" "The libtrelm under QSP_HOST_PREFIX does not offer the plugin's \
contract: trelm_interceptor_f_on_destroy_t is not the contract's: typedef \
trelm_resp_err_t(trelm_interceptor_f_on_destroy_t)(trelm_t *, void *)" \
    "$(configure_error hook_type hook_type)"
make_host "$work/call_type" "" "" 's/void trelm_conf_destroy\(trelm_conf_t \*conf\)/void trelm_conf_destroy(const trelm_conf_t *conf)/'
check "a call that differs" "The libtrelm under QSP_HOST_PREFIX does not offer the plugin's \
contract: trelm_conf_destroy is not the contract's: void trelm_conf_destroy(trelm_conf_t *)" \
    "$(configure_error call_type call_type)"
make_host "$work/field_type" "" "" 's/int32_t partition;/int64_t partition;/'
check "a field of the message record that differs" "The libtrelm under QSP_HOST_PREFIX does not \
offer the plugin's contract: trelm_message_t has no field partition of type int32_t" \
    "$(configure_error field_type field_type)"

make_host "$work/whole" "" "" 's/(trelm_conf_destroy\(trelm_conf_t \*)conf\)/${1}configuration)/;
    s/\z/\n\/* A declaration of the host'"'"'s own. *\/\nint trelm_own_call(void);\n/'
make_adapter "$work/broken.c" "" "this is not C;"
check "an adapter that does not compile" "The host adapter QSP_HOST_ADAPTER=broken.c does not \
compile against whole/include/trelm.h: broken.c:2:1: error: unknown type name 'this'" \
    "$(configure_error broken whole broken.c)"

make_adapter "$work/partial.c" qsp_host_commit ""
check "an adapter lacking a call" "The host adapter QSP_HOST_ADAPTER=partial.c does not link with \
whole/lib/libtrelm.so: undefined qsp_host_commit" "$(configure_error partial whole partial.c)"

make_adapter "$work/good.c" "" ""
cmake -S "$src" -B "$work/build.good" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DQSP_BUILD_TESTS=OFF -DQSP_HOST_PREFIX="$work/whole" -DQSP_HOST_ADAPTER="$work/good.c" \
    >"$work/good.log" 2>&1 || fail "a host whose header adds a comment, a declaration of its own and a renamed parameter is refused, with an adapter that serves" "$(cat "$work/good.log")"
# A host whose soname is not libtrelm.so.<major>: the contract-only host
# of the tests cannot take it, and configure says what that leaves out.
make_host "$work/other_soname" "" "" "" libtrelm-2.so
check "a host the contract-only host cannot stand in for" "The contract-only host of the tests \
cannot stand in for this host: the host's soname is libtrelm-2.so, not libtrelm.so.<major>, \
which the contract-only host of the tests would take to load the plugin. So the plugin's \
lifecycle table in that host and the conformance report's fault tests (conformance.contract_host, \
conformance.fault.*) are not built; everything else is." \
    "$(LC_ALL=C cmake_message '^CMake Warning' cmake -S "$src" -B "$work/build.other_soname" -G Ninja \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DQSP_HOST_PREFIX="$work/other_soname" \
        -DQSP_HOST_ADAPTER="$work/good.c" | sed 's| Call Stack (most recent call first):.*||')"
finish "configure names each call a host or an adapter lacks, each declaration that differs, and the first compile error"
