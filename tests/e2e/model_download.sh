#!/usr/bin/env bash
# The speech model as a user gets it, through the real program and a stand-in of the hub on 127.0.0.1:
#  1. an empty store and the network cut: the window opens at once, and its line and standard error name the
#     model, the folder and what to do; closing the window ends the program;
#  2. an empty store and the stand-in: the line shows the download's progress, then the check, then that it
#     listens, and "serial number" is heard;
#  3. the network cut again, the model in place: it listens and hears;
#  4. a download that stalls: closing the window ends the program at once.
# The stand-in serves the files of the user's own store, where tools/build.sh put the model (fetched now,
# once, if they are not there).
#   model_download.sh PROGRAM ORVANE_HEAR HUB_STANDIN
source "$(dirname "$0")/lib.sh"
require_session
program=$1 hear=$2 standin=$3
model=base.en

work=$(mktemp -d)
trap 'signal_started -TERM "${program_pid:-}" "${hub_pid:-}"; rm -rf "$work"' EXIT
hub_files=$("$hear" --fetch-model --model "$model" --quiet) || fail "orvane-hear could not get $model"
stage_program "$program" "" "$work/app"
printf '[Model]\nname=%s\n[<Start>]\n<Start>=SERIAL NUMBER\n<Start>=EXIT\n' "$model" >"$work/app/commands.txt"
# Only the test's own folders: no administrator's copy may stand in for the download.
export XDG_DATA_DIRS="$work/system"
# Far above the program's start-up (tens of milliseconds), far below a download's or a network timeout.
startup_seconds=10
# What "at once" allows a window's close to take, the X round trips included.
closing_seconds=3

# Starts the program with its model store in STORE, the network cut: in a network namespace of its own as
# root (the display and the sound server are reached through their sockets' paths), else with the hub on a
# port where nothing listens. Sets $program_pid and $main, the window.
#   start_offline STORE
start_offline() {
    if [ "$(id -u)" -eq 0 ]; then
        ORVANE_MODEL_DIR=$1 unshare --net "$work/app/orvane" >"$work/log" 2>&1 &
    else
        ORVANE_MODEL_DIR=$1 HF_ENDPOINT="http://127.0.0.1:$(free_port)" "$work/app/orvane" >"$work/log" 2>&1 &
    fi
    program_pid=$!
    main=$(wait_window "Voice Command's" "$startup_seconds") ||
        fail "the window did not open within ${startup_seconds}s: $(cat "$work/log")"
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts the hub stand-in on the user's copy of the model with the given fault arguments; sets $hub_pid,
# $hub_port.
start_hub() {
    python3 "$standin" "$hub_files" "$@" >"$work/hub-port" &
    hub_pid=$!
    for _ in $(seq 100); do
        hub_port=$(cat "$work/hub-port")
        [ -z "$hub_port" ] || return 0
        sleep 0.1
    done
    fail "the hub stand-in did not start"
}

stop_hub() {
    kill "$hub_pid"
    wait "$hub_pid" 2>/dev/null || true
    hub_pid=
}

# Closes the window and checks that the program ends within $closing_seconds, with status 0.
close_at_once() {
    close_window "$main"
    wait_for_exit "$program_pid" "$closing_seconds" ||
        fail "$1: the program did not end within ${closing_seconds}s of closing its window"
    [ "$exit_status" -eq 0 ] || fail "$1: closing the window ended the program with status $exit_status"
    program_pid=
}

hears_serial_number() {
    speak "serial number"
    box=$(wait_window "Orvane" 20) || fail "$1: saying 'serial number' opened no message box: $(cat "$work/log")"
    press_key "$box" Return
    for _ in $(seq 50); do window_shown "Orvane" || break; sleep 0.1; done
}

# 1. No model, no network.
start_offline "$work/empty"
wait_property_containing() {
    local deadline=$((SECONDS + $3))
    while [ $SECONDS -lt $deadline ]; do
        case "$(window_property "$1" "$2")" in *"$4"*) return 0 ;; esac
        sleep 0.1
    done
    return 1
}
wait_property_containing "$main" _ORVANE_HINT 30 "cannot be downloaded" ||
    fail "offline: the line never said the model cannot be had; it says '$(window_property "$main" _ORVANE_HINT)'"
hint=$(window_property "$main" _ORVANE_HINT)
for part in "The speech model $model cannot be downloaded into $work/empty/" "the hub cannot be reached" \
    "copy the files"; do
    case "$hint" in *"$part"*) ;; *) fail "offline: the line does not say '$part': $hint" ;; esac
    grep -qF "$part" "$work/log" || fail "offline: standard error does not say '$part': $(cat "$work/log")"
done
close_at_once "offline"
echo "PASS: offline: the window opened and says: $hint"

# 2. The download, its check, then listening.
start_hub --rate 100000000
export HF_ENDPOINT="http://127.0.0.1:$hub_port"
ORVANE_MODEL_DIR="$work/store" "$work/app/orvane" >"$work/log" 2>&1 &
program_pid=$!
main=$(wait_window "Voice Command's" "$startup_seconds") || fail "the window did not open: $(cat "$work/log")"
seen=()
deadline=$((SECONDS + 120))
while [ $SECONDS -lt $deadline ]; do
    hint=$(window_property "$main" _ORVANE_HINT)
    [ "${#seen[@]}" -gt 0 ] && [ "${seen[-1]}" = "$hint" ] || seen+=("$hint")
    [ "$hint" != "Listening for the commands above" ] || break
done
printf '  the line said: %s\n' "${seen[@]}"
[ "$hint" = "Listening for the commands above" ] || fail "download: the line never said it listens"
printf '%s\n' "${seen[@]}" | grep -qE "^Downloading the speech model \($model, [0-9]+ MB\): [0-9]+ %$" ||
    fail "download: the line never showed the download's progress"
printf '%s\n' "${seen[@]}" | grep -qx "Checking the speech model…" || fail "download: the line never said it checks"
hears_serial_number "download"
close_at_once "download"
stop_hub
unset HF_ENDPOINT
cmp "$hub_files/model.safetensors" "$work"/store/*/*/model.safetensors || fail "the downloaded weights differ"
echo "PASS: download: progress shown, checked, listening, 'serial number' heard"

# 3. The model in place, the network cut.
start_offline "$work/store"
wait_property "$main" _ORVANE_HINT "Listening for the commands above" 30 ||
    fail "offline with the model: the line says '$(window_property "$main" _ORVANE_HINT)'"
hears_serial_number "offline with the model"
close_at_once "offline with the model"
echo "PASS: offline with the model in place: listening, 'serial number' heard"

# 4. The window is closed while the download stalls.
start_hub --fault stall --fault-file model.safetensors
HF_ENDPOINT="http://127.0.0.1:$hub_port" ORVANE_MODEL_DIR="$work/stalled" "$work/app/orvane" >"$work/log" 2>&1 &
program_pid=$!
main=$(wait_window "Voice Command's" "$startup_seconds") || fail "the window did not open: $(cat "$work/log")"
wait_property_containing "$main" _ORVANE_HINT 30 "Downloading the speech model" ||
    fail "stalled: the line never said it downloads; it says '$(window_property "$main" _ORVANE_HINT)'"
sleep 1
close_at_once "stalled download"
stop_hub
echo "PASS: stalled download: the program ended at once when its window was closed"
