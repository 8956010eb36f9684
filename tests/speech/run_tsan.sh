#!/usr/bin/env bash
# Builds the threaded tests with ThreadSanitizer into WORK_DIR and runs them in a private session: the
# recognizer's microphone tests (its worker thread, model loading, sound server faults) and the window's
# tests (one reports a recognizer failure from another thread). Any race report fails the run.
# Usage: tests/speech/run_tsan.sh [WORK_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work_dir=${1:-$root/build-tsan}
cmake -S "$root" -B "$work_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON \
    -DORVANE_SANITIZE=thread
cmake --build "$work_dir" --parallel "$(nproc)" --target speech_microphone_tests speech_microphone_tests_engine \
    window_tests
# halt_on_error: a report ends the run with a failure instead of scrolling by.
# ignore_noninstrumented_modules: Qt, GLib, PulseAudio and libstdc++ come from Debian, not built with
# ThreadSanitizer. Their own loads and stores are unseen, and so are the atomics that order them (a QMutex is
# a futex of Qt's own): what reaches ThreadSanitizer from them is only the C library calls they make
# (memmove, free, close, pthread_cond_destroy...), which then race with each other in its eyes. Qt's list of
# the events posted to a thread, moved in memory by the thread that posts and the one that takes, is one such
# report, and a program of Qt alone that posts calls to a thread gets it too. With the option those calls are
# not judged; what the code built here reads and writes still is, and the libraries' threads and pthread
# locks are still seen. Our own hand-overs through Qt are marked in MicrophoneRecognizer.cpp.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1"
"$root/tools/with-session.sh" "$work_dir/tests/speech/speech_microphone_tests"
"$root/tools/with-session.sh" "$work_dir/tests/window/window_tests"
