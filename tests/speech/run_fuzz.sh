#!/usr/bin/env bash
# Builds the command file's reader and grammar builder with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, runs it over the kept cases (seeds, and inputs that once failed), then fuzzes
# it for a bounded time. A crash, sanitizer report, leak or escaped exception fails the test; the input
# that did it is left in WORK_DIR/artifacts, to be added to the kept cases once fixed.
# Usage: run_fuzz.sh CLANGXX SOURCE_DIR WORK_DIR SECONDS
set -euo pipefail
clangxx=$1 source_dir=$2 work_dir=$3 seconds=$4

mkdir -p "$work_dir"
binary=$work_dir/fuzz_command_grammar
# shellcheck disable=SC2046
"$clangxx" -std=c++20 -O1 -g -fPIC -Wall -Wextra -Wpedantic -Werror \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I "$source_dir/speech/common" -I "$source_dir/speech/commands" $(pkg-config --cflags Qt6Core) \
    "$source_dir/speech/commands/CommandFile.cpp" "$source_dir/speech/commands/CommandGrammar.cpp" \
    "$source_dir/speech/common/Settings.cpp" \
    "$source_dir/tests/speech/fuzz_command_grammar.cpp" $(pkg-config --libs Qt6Core) -o "$binary"

rm -rf "$work_dir/corpus" "$work_dir/artifacts"
mkdir -p "$work_dir/corpus" "$work_dir/artifacts"
cp "$source_dir/data/commands.txt" "$work_dir/corpus/sample"
cp "$source_dir/bench/commands.txt" "$work_dir/corpus/bench"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
    -dict="$source_dir/tests/speech/fuzz_command_grammar.dict" -artifact_prefix="$work_dir/artifacts/" \
    "$work_dir/corpus" "$source_dir/tests/speech/fuzz-cases"
