#!/usr/bin/env bash
# The unit tests once more, and every fuzz target replaying its corpus, built by clang with
# AddressSanitizer and UndefinedBehaviorSanitizer in a build folder of their own. `make test`
# runs it after the normal build's tests; the end-to-end tests run in the normal build only.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-sanitize}
jobs=${JOBS:-$(nproc)}

# Configured each time, so that a test or fuzz target added since is in the list below.
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DZX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
# The tests run here (label "sanitized") are each a program of the same name, or a fuzz target's
# replay, named after it.
targets=$(cd "$build" && ctest -N -L sanitized | sed -n 's/^ *Test *#[0-9]*: //p' | sed 's/_replay$//')
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets

# Any finding fails the test that made it, with the stack of where it happened.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$here/tests/fuzz/lsan.supp:print_suppressions=0"
# remote_attack_test measures how fast the LAN server sheds 200 slow connections against a
# one-second header timeout: under the sanitizers' slowdown that timing is not the program's.
ZX_TEST_LABEL=sanitized ZX_TEST_EXCLUDE='^remote_attack_test$' ZX_SKIP_PAGES=1 exec bash "$here/scripts/run-tests.sh" "$build"
