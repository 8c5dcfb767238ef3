#!/usr/bin/env bash
# The unit tests once more, and every fuzz target replaying its corpus, built by clang with
# AddressSanitizer and UndefinedBehaviorSanitizer in a build folder of their own. `make test`
# runs it after the normal build's tests; the end-to-end tests run in the normal build only.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-sanitize}
jobs=${JOBS:-$(nproc)}

# shellcheck source=scripts/sanitize-env.sh
. "$here/scripts/sanitize-env.sh"
# The tests run here (label "sanitized") are each a program of the same name, or a fuzz target's
# replay, named after it.
targets=$(cd "$build" && ctest -N -L sanitized | sed -n 's/^ *Test *#[0-9]*: //p' | sed 's/_replay$//')
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets

# remote_attack_test measures how fast the LAN server sheds 200 slow connections against a
# one-second header timeout: under the sanitizers' slowdown that timing is not the program's.
ZX_TEST_LABEL=sanitized ZX_TEST_EXCLUDE='^remote_attack_test$' ZX_SKIP_PAGES=1 exec bash "$here/scripts/run-tests.sh" "$build"
