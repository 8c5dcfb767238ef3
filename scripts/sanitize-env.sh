# Sourced by scripts/sanitize-tests.sh and scripts/fuzz.sh (which set `here` and `build`): the
# sanitizer build folder configured (each time, so that a test or fuzz target added since is
# known), and the sanitizers' options: any finding stops the program, with the stack of where it
# happened.
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DZX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$here/tests/fuzz/lsan.supp:print_suppressions=0"
