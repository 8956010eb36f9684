#!/usr/bin/env bash
# Builds the SMBIOS parser with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, then
# fuzzes it for a bounded time from fresh seeds. Any crash, sanitizer report, leak or escaped exception
# makes libFuzzer exit non-zero, and so fails the test.
# Usage: run_fuzz.sh CLANGXX SOURCE_DIR WORK_DIR SEED_WRITER SECONDS
set -euo pipefail
clangxx=$1 source_dir=$2 work_dir=$3 seed_writer=$4 seconds=$5

mkdir -p "$work_dir"
binary=$work_dir/fuzz_smbios
"$clangxx" -std=c++20 -O1 -g -Wall -Wextra -Wpedantic -Werror \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I "$source_dir/boardinfo" \
    "$source_dir/boardinfo/Smbios.cpp" "$source_dir/tests/boardinfo/fuzz_smbios.cpp" -o "$binary"

rm -rf "$work_dir/seeds" "$work_dir/corpus" "$work_dir/artifacts"
mkdir -p "$work_dir/corpus" "$work_dir/artifacts"
"$seed_writer" "$work_dir/seeds"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$binary" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=1024 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$work_dir/artifacts/" "$work_dir/corpus" "$work_dir/seeds"
