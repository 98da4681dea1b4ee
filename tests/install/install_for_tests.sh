#!/usr/bin/env bash
# The install the install tests share, made once (a ctest fixture): the
# build's default install with the stand-in host (--component host) in
# ROOT/prefix, the contract-only host (--component contract_host) in
# ROOT/contract_host, and libtrelm 2 of the tests (--component other_host)
# in ROOT/other_host. A build against a host installed elsewhere has only
# the first. Usage: install_for_tests.sh BUILD_DIR ROOT
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
arguments build:BUILD_DIR root:ROOT -- "$@"
rm -rf "$root"
cmake --install "$build" --prefix "$root/prefix" >/dev/null
cmake --install "$build" --prefix "$root/prefix" --component host >/dev/null
cmake --install "$build" --prefix "$root/contract_host" --component contract_host >/dev/null
cmake --install "$build" --prefix "$root/other_host" --component other_host >/dev/null
echo "ok: installed into $root"
