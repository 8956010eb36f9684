#!/usr/bin/env bash
# Command files a user could end up with by mistake, through the real program: each gives the working
# window or the start-up report naming the problem, and ends when asked; never a hang or memory that grows
# without end. Prints one line per case with the time to the window or the report and the peak memory.
#   bad_command_files.sh PROGRAM
source "$(dirname "$0")/lib.sh"
require_session

work=$(mktemp -d)
trap 'signal_started -TERM "${pid:-}"; rm -rf "$work"' EXIT

# Long enough for a slow machine to start; only a program that never shows anything takes it.
startup_limit=60

make_missing() { :; }
make_unreadable() {
    printf '<Start>=EXIT\n' >"$1"
    chmod 000 "$1"
}
make_folder() { mkdir "$1"; }
make_named_pipe() { mkfifo "$1"; }
make_device() { ln -s /dev/zero "$1"; }
make_dangling_link() { ln -s "$1.gone" "$1"; }
make_empty() { : >"$1"; }
make_garbage() { python3 -c 'import random, sys; random.seed(7); sys.stdout.buffer.write(random.randbytes(65536))' >"$1"; }
make_invalid_utf8() { printf '<Start>=EXIT\n<Start>=caf\xe9 au lait\n' >"$1"; }
make_nul_byte() { printf '<Start>=SERIAL NUMBER\n<Start>=EX\0IT\n' >"$1"; }
make_megabyte_line() { python3 -c 'print("<Start>=" + " ".join(["word"] * 200000))' >"$1"; }
make_ten_thousand_commands() { seq -f '<Start>=command number %g' 10000 >"$1"; }
make_two_megabytes() { python3 -c 'print("<Start>=EXIT"); print(("; a comment\n") * 200000)' >"$1"; }
make_metacharacters() {
    printf '%s\n' '[<Start>]' '<Start>=$(touch pwned) `id`; rm -rf ~ & | > *' \
        '<Start>=<RULE> [opt] {x} (a|b)+ = "q" %s %n \\' '<Start>=EXIT' >"$1"
}

# name | how to make commands.txt | "window", or the text the report must hold
cases=(
    "missing|make_missing|The command file was not found"
    "folder|make_folder|is a folder, not a file"
    "named pipe|make_named_pipe|is a named pipe, not a file"
    "link to a device|make_device|is a character device, not a file"
    "dangling link|make_dangling_link|is a link to"
    "empty|make_empty|window"
    "binary garbage|make_garbage|window"
    "invalid UTF-8|make_invalid_utf8|line 2: the command is not UTF-8 text"
    "NUL byte|make_nul_byte|line 2: the command holds the control character U+0000"
    "1 MB line|make_megabyte_line|line 1: the command has 200000 words; a command may have at most 10"
    "10,000 commands|make_ten_thousand_commands|line 1001: one command too many"
    "2 MB file|make_two_megabytes|is too large"
    "grammar and shell metacharacters|make_metacharacters|window"
)
if [ "$(id -u)" -ne 0 ]; then
    cases+=("unreadable|make_unreadable|The command file cannot be read")
fi

# Waits for the window or the report; prints which ("window" or "report"), or nothing after the limit.
wait_for_either() {
    local deadline=$((SECONDS + startup_limit))
    while [ $SECONDS -lt $deadline ]; do
        if window_shown "Orvane"; then echo report; return; fi
        if window_shown "Voice Command's"; then echo window; return; fi
        kill -0 "$pid" 2>/dev/null || return
        sleep 0.05
    done
}

n=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name make expected <<<"$entry"
    n=$((n + 1))
    dir="$work/$n"
    stage_program "$1" "" "$dir"
    "$make" "$dir/commands.txt"
    started=$(date +%s.%N)
    "$dir/orvane" 2>"$dir/stderr" &
    pid=$!
    shown=$(wait_for_either)
    seconds=$(echo "$(date +%s.%N) - $started" | bc)
    memory=$(peak_memory_mib "$pid")
    [ -n "$shown" ] || fail "$name: neither the window nor a report within ${startup_limit}s: $(cat "$dir/stderr")"
    if [ "$expected" = window ]; then
        [ "$shown" = window ] || fail "$name: expected the window, got the report: $(cat "$dir/stderr")"
        close_window "$(wait_window "Voice Command's")"
    else
        [ "$shown" = report ] || fail "$name: expected a report saying '$expected', got the window"
        grep -qF "$expected" "$dir/stderr" || fail "$name: the report does not say '$expected': $(cat "$dir/stderr")"
        grep -qF "$dir/commands.txt" "$dir/stderr" || fail "$name: the report does not name the file: $(cat "$dir/stderr")"
        press_key "$(wait_window "Orvane")" Return
    fi
    wait_for_exit "$pid" 10 || fail "$name: the program did not end within 10s of closing its $shown"
    if [ "$expected" = window ]; then
        [ "$exit_status" -eq 0 ] || fail "$name: closing the window ended the program with status $exit_status"
    else
        [ "$exit_status" -ne 0 ] || fail "$name: the program ended with status 0 after a start-up error"
    fi
    said=$(sed "s|$dir/||g" "$dir/stderr" | head -c 100)
    printf '%-34s %-7s %5.2f s %4s MiB  %s\n' "$name" "$shown" "$seconds" "$memory" "$said"
done
echo "PASS: ${#cases[@]} command files, each the window or a report naming the problem"
