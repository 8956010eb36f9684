#!/usr/bin/env bash
# The test suite under the sanitizers, as tools/test.sh runs it after the plain suite:
#  1. the program and every test built with AddressSanitizer (leaks checked too) and
#     UndefinedBehaviorSanitizer into build-asan/ (or $ORVANE_ASAN_BUILD_DIR), and CTest run there on all
#     tests but the package's (they install the Release package, which tools/test.sh checks already), the
#     fuzz tests (they build their own sanitized parsers with clang) and the code style check;
#  2. the recognizer's threaded tests under ThreadSanitizer (tests/speech/run_tsan.sh) in build-tsan/ (or
#     $ORVANE_TSAN_BUILD_DIR).
# Any sanitizer report fails the run. Each step prints its wall time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
asan_dir=${ORVANE_ASAN_BUILD_DIR:-$root/build-asan}
tsan_dir=${ORVANE_TSAN_BUILD_DIR:-$root/build-tsan}

step_started=$SECONDS
step_done() {
    echo "test-sanitized: $1 took $((SECONDS - step_started)) s"
    step_started=$SECONDS
}

"$root/tools/setup.sh"
cmake -S "$root" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON \
    -DORVANE_SANITIZE=address,undefined
cmake --build "$asan_dir" --parallel "$(nproc)"
step_done "the AddressSanitizer and UndefinedBehaviorSanitizer build"

# Leaks are reported when a process ends normally; the program's "EXIT" ends it at once, unchecked, by
# design. The suppressions name only memory that system libraries keep until the end.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# As in the plain suite, the tests that listen in real time run beside the others: with the fast unwinder
# the sanitized recognizer keeps up with what is played.
(cd "$asan_dir" && "$root/tools/with-session.sh" ctest --output-on-failure --timeout 900 --parallel "$(nproc)" \
    --label-exclude 'package|fuzz' --exclude-regex '^clang_format$')
step_done "the suite under AddressSanitizer and UndefinedBehaviorSanitizer"

"$root/tests/speech/run_tsan.sh" "$tsan_dir"
step_done "the threaded tests under ThreadSanitizer"
