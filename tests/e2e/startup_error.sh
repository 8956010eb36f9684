#!/usr/bin/env bash
# Start-up errors are reported the way the desktop reports errors, and the window never opens: a critical
# message box naming the cause, the same text on standard error, and a failure status once the box is
# closed. A missing commands.txt names the file; a program folder without its speech engine names the
# module.
#   startup_error.sh PROGRAM
source "$(dirname "$0")/lib.sh"
require_session

program=$1
work=$(mktemp -d)
trap 'signal_started -TERM "${pid:-}"; rm -rf "$work"' EXIT

no_command_file() { :; }
no_speech_engine() {
    echo "<Start>=EXIT" >"$1/commands.txt"
    rm "$1/orvane-speech-engine.so"
}

# Starts the program from a folder that `break_folder` spoils, and checks the report; DIR in `expected`
# stands for the folder.
#   expect_report NAME BREAK_FOLDER EXPECTED
expect_report() {
    local name=$1 break_folder=$2 dir="$work/$2"
    local expected=${3//DIR/$dir}
    stage_program "$program" "" "$dir"
    "$break_folder" "$dir"
    "$dir/orvane" 2>"$dir/stderr" &
    pid=$!

    box=$(wait_window "Orvane" 20) || fail "$name: no error box appeared; stderr: $(cat "$dir/stderr")"
    grep -qF "$expected" "$dir/stderr" || fail "$name: stderr does not say '$expected': $(cat "$dir/stderr")"
    ! window_shown "Voice Command's" || fail "$name: the main window opened although the start-up failed"

    press_key "$box" Return
    wait_for_exit "$pid" 10 || fail "$name: the program did not end within 10s of closing the error box"
    [ "$exit_status" -ne 0 ] || fail "$name: the program ended with status 0 after a start-up error"
    echo "PASS: $name: error box shown, stderr: $(cat "$dir/stderr"), exit status $exit_status"
}

expect_report "no command file" no_command_file "not found: DIR/commands.txt"
expect_report "no speech engine" no_speech_engine "The speech engine DIR/orvane-speech-engine.so is missing"
