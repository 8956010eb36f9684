#!/usr/bin/env bash
# Builds the recognizer's microphone tests (worker thread, model loading, sound server faults) with
# ThreadSanitizer into WORK_DIR and runs them in a private session. Any race report fails the run.
# Usage: tests/speech/run_tsan.sh [WORK_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work_dir=${1:-$root/build-tsan}
cmake -S "$root" -B "$work_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=thread
cmake --build "$work_dir" --parallel "$(nproc)" --target speech_microphone_tests speech_microphone_tests_engine
# halt_on_error: a report ends the run with a failure instead of scrolling by. The death test forks a
# child that starts threads, which ThreadSanitizer does not support.
export TSAN_OPTIONS="suppressions=$root/tests/speech/tsan.supp halt_on_error=1 second_deadlock_stack=1"
"$root/tools/with-session.sh" "$work_dir/tests/speech/speech_microphone_tests" \
    --gtest_filter='-*DamagedModelIsReportedBeforeTheLibraryEndsTheProcess*'
