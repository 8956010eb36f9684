#!/usr/bin/env bash
# The speech model as a user gets it, through the real program and a stand-in of the hub on 127.0.0.1; what
# the window's line shows is read off the screen (tesseract), as a user reads it:
#  1. an empty store and the network cut: the window opens at once, its line starts by saying there is no
#     network, and it and standard error name the model, the folder and what to do; closing the window ends
#     the program;
#  2. an empty store and a stand-in that sends a few MB/s: the line on the screen shows a percentage that
#     moves between two looks; the window closed, the next start continues through a fast stand-in, the
#     line shows the check, then that it listens, and "serial number" is heard;
#  3. the network cut again, the model in place: it listens and hears;
#  4. a download that stalls: the line says it waits for the hub; closing the window ends the program at once;
#  5. a hub that answers 404, and a disk too small for the model: each ends with its own remedy, and the
#     small disk is left without a part of the download;
#  6. the model damaged, the network cut: the line starts by saying the model is damaged.
# The stand-in serves the files of the user's own store, where tools/build.sh put the model (fetched now,
# once, if they are not there).
#   model_download.sh PROGRAM ORVANE_HEAR HUB_STANDIN
source "$(dirname "$0")/lib.sh"
require_session
command -v tesseract >/dev/null || fail "tesseract is missing (tools/setup.sh installs it)"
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
# "A few MB/s": a download of the model that takes well over the two looks at the line.
slow_bytes_per_second=3000000
look_apart_seconds=10
# What a part left on a full disk may hold at most.
most_left_bytes=1000000

# The network cut: a network namespace of the program's own (as root, or as a user where user namespaces
# are allowed; the display and the sound server are reached through their sockets' paths), else the hub on
# a port where nothing listens. $offline_said: how the line then starts.
if [ "$(id -u)" -eq 0 ]; then
    offline=(unshare --net) offline_said="No network." offline_remedy="Connect to the network and"
elif unshare --user --map-root-user --net true 2>/dev/null; then
    offline=(unshare --user --map-root-user --net) offline_said="No network." offline_remedy="Connect to the network and"
else
    offline=(env "HF_ENDPOINT=http://127.0.0.1:$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')")
    offline_said="The hub does not answer." offline_remedy="Check that the network reaches the hub"
fi
# What the text says to do, each cause its own.
not_found_remedy="point HF_ENDPOINT at a hub or mirror that has it"
full_disk_remedy="or set ORVANE_MODEL_DIR to a folder on a disk with room"
remedies=("$offline_remedy" "$not_found_remedy" "$full_disk_remedy")

# Starts the program with its model store in STORE and the network cut. Sets $program_pid and $main, the
# window.
#   start_offline STORE
start_offline() {
    ORVANE_MODEL_DIR=$1 "${offline[@]}" "$work/app/orvane" >"$work/log" 2>&1 &
    program_pid=$!
    main=$(wait_window "Voice Command's" "$startup_seconds") ||
        fail "the window did not open within ${startup_seconds}s: $(cat "$work/log")"
}

# Starts the program with its model store in STORE, downloading from the stand-in. Sets $program_pid, $main.
#   start_online STORE
start_online() {
    HF_ENDPOINT="http://127.0.0.1:$hub_port" ORVANE_MODEL_DIR=$1 "$work/app/orvane" >"$work/log" 2>&1 &
    program_pid=$!
    main=$(wait_window "Voice Command's" "$startup_seconds") || fail "the window did not open: $(cat "$work/log")"
}

# Starts the hub stand-in on the user's copy of the model with the given fault arguments; sets $hub_pid,
# $hub_port.
start_hub() {
    # Emptied here, not only by the redirection of a process that may start after the wait below began: a
    # port left from the stand-in before would be taken for the new one's.
    : >"$work/hub-port"
    python3 "$standin" "$hub_files" "$@" >>"$work/hub-port" &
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
    [ "$exit_status" -eq 0 ] ||
        fail "$1: closing the window ended the program with status $exit_status: $(tail -c 4000 "$work/log")"
    program_pid=
}

hears_serial_number() {
    speak "serial number"
    box=$(wait_window "Orvane" 20) || fail "$1: saying 'serial number' opened no message box: $(cat "$work/log")"
    press_key "$box" Return
    for _ in $(seq 50); do window_shown "Orvane" || break; sleep 0.1; done
}

wait_property_containing() {
    local deadline=$((SECONDS + $3))
    while [ $SECONDS -lt $deadline ]; do
        case "$(window_property "$1" "$2")" in *"$4"*) return 0 ;; esac
        sleep 0.1
    done
    return 1
}

# What the window shows, as text read off the screen: its image, enlarged for the reader.
#   screen_text WINDOW
screen_text() {
    import -window "$1" "$work/screen.png"
    convert "$work/screen.png" -colorspace Gray -resize 400% -normalize "$work/screen.png"
    tesseract "$work/screen.png" - --psm 6 2>/dev/null
}

# Waits until the line's whole text (its tool tip) starts with START, then checks that the screen shows
# SHOWN, that the text holds REMEDY and no other case's, and that standard error says it too.
#   expect_failure CASE START SHOWN REMEDY
expect_failure() {
    local hint remedy
    wait_property_containing "$main" _ORVANE_HINT 30 "$2" ||
        fail "$1: the line never said '$2'; it says '$(window_property "$main" _ORVANE_HINT)'"
    hint=$(window_property "$main" _ORVANE_HINT)
    case "$hint" in "$2"*) ;; *) fail "$1: the line does not start with '$2': $hint" ;; esac
    for remedy in "${remedies[@]}"; do
        case "$hint" in
        *"$remedy"*) [ "$remedy" = "$4" ] || fail "$1: the text gives another cause's remedy, '$remedy': $hint" ;;
        *) [ "$remedy" != "$4" ] || fail "$1: the text lacks its remedy '$4': $hint" ;;
        esac
    done
    grep -qF "$hint" "$work/log" || fail "$1: standard error does not say '$hint': $(cat "$work/log")"
    screen_text "$main" | grep -qF "$3" || fail "$1: the screen does not show '$3': $(screen_text "$main")"
    echo "PASS: $1: the screen shows '$3'; the remedy: '$4'"
}

# The first percentage the screen shows within SECONDS: "Speech model: 37 % of 291 MB".
#   screen_percentage WINDOW SECONDS
screen_percentage() {
    local deadline=$((SECONDS + $2))
    while [ $SECONDS -lt $deadline ]; do
        screen_text "$1" | grep -oE "Speech model: [0-9]+ % of [0-9]+ MB" && return 0
        sleep 0.5
    done
    return 1
}

# 1. No model, no network.
start_offline "$work/empty"
expect_failure "offline" "$offline_said The speech model $model cannot be downloaded into $work/empty/" \
    "${offline_said%.}" "$offline_remedy"
close_at_once "offline"

# 2. A download at a few MB/s, looked at twice; continued, checked, then listening.
start_hub --rate "$slow_bytes_per_second"
start_online "$work/store"
first=$(screen_percentage "$main" 30) ||
    fail "slow download: the screen showed no percentage: '$(screen_text "$main")'; the line says '$(window_property "$main" _ORVANE_HINT)'"
sleep "$look_apart_seconds"
second=$(screen_percentage "$main" 1) ||
    fail "slow download: the screen shows no percentage: '$(screen_text "$main")'; the line says '$(window_property "$main" _ORVANE_HINT)'"
[ "$first" != "$second" ] || fail "slow download: the screen showed '$first' both times, ${look_apart_seconds}s apart"
echo "PASS: slow download: the screen showed '$first', then '$second' ${look_apart_seconds}s later"
close_at_once "slow download"
stop_hub

start_hub --rate 100000000
start_online "$work/store"
seen=()
deadline=$((SECONDS + 120))
while [ $SECONDS -lt $deadline ]; do
    hint=$(window_property "$main" _ORVANE_HINT)
    [ "${#seen[@]}" -gt 0 ] && [ "${seen[-1]}" = "$hint" ] || seen+=("$hint")
    [ "$hint" != "Listening for the commands above" ] || break
done
printf '  the line said: %s\n' "${seen[@]}"
[ "$hint" = "Listening for the commands above" ] || fail "download: the line never said it listens"
printf '%s\n' "${seen[@]}" | grep -qE "^Speech model: [0-9]+ % of [0-9]+ MB \($model, downloading from " ||
    fail "download: the line never showed the download's progress"
printf '%s\n' "${seen[@]}" | grep -qx "Checking the speech model…" || fail "download: the line never said it checks"
hears_serial_number "download"
close_at_once "download"
stop_hub
cmp "$hub_files/model.safetensors" "$work"/store/*/*/model.safetensors || fail "the downloaded weights differ"
echo "PASS: download: continued, checked, listening, 'serial number' heard"

# 3. The model in place, the network cut.
start_offline "$work/store"
wait_property "$main" _ORVANE_HINT "Listening for the commands above" 30 ||
    fail "offline with the model: the line says '$(window_property "$main" _ORVANE_HINT)'"
hears_serial_number "offline with the model"
close_at_once "offline with the model"
echo "PASS: offline with the model in place: listening, 'serial number' heard"

# 4. The download stalls: the line says so, and the window is closed meanwhile.
start_hub --fault stall --fault-file model.safetensors
start_online "$work/stalled"
wait_property_containing "$main" _ORVANE_HINT 30 "Speech model: waiting for the hub" ||
    fail "stalled: the line never said it waits; it says '$(window_property "$main" _ORVANE_HINT)'"
screen_text "$main" | grep -qF "waiting for the hub" || fail "stalled: the screen shows '$(screen_text "$main")'"
close_at_once "stalled download"
stop_hub
echo "PASS: stalled download: the line said it waits for the hub; the program ended at once when closed"

# 5. A hub that does not know the model, and a disk too small for it.
start_hub --fault 404
start_online "$work/not-found"
expect_failure "not found" "The hub does not serve the model (HTTP 404). The speech model $model cannot be" \
    "The hub does not serve the model" "$not_found_remedy"
close_at_once "not found"
stop_hub

small_disk=(unshare --mount)
[ "$(id -u)" -eq 0 ] || small_disk=(unshare --user --map-root-user --mount)
if "${small_disk[@]}" true 2>/dev/null; then
    start_hub --rate 100000000
    mkdir -p "$work/small"
    # The disk exists in the program's namespace only: what is left on it is listed there, as the program ends.
    HF_ENDPOINT="http://127.0.0.1:$hub_port" "${small_disk[@]}" bash -c '
        mount -t tmpfs -o size=50m small "$1" || exit 99
        ORVANE_MODEL_DIR=$1 "$2"
        status=$?
        find "$1" -type f -size +"$3"c -printf "%s %p\n" >"$4"
        exit $status' small-disk "$work/small" "$work/app/orvane" "$most_left_bytes" "$work/left" \
        >"$work/log" 2>&1 &
    program_pid=$!
    main=$(wait_window "Voice Command's" "$startup_seconds") || fail "the window did not open: $(cat "$work/log")"
    expect_failure "full disk" "The disk is full. The speech model $model cannot be downloaded into $work/small/" \
        "The disk is full" "$full_disk_remedy"
    close_at_once "full disk"
    stop_hub
    [ ! -s "$work/left" ] || fail "full disk: files over $most_left_bytes bytes were left: $(cat "$work/left")"
    echo "PASS: full disk: nothing over $most_left_bytes bytes left on it"
else
    echo "NOTE: full disk not tried: no mount namespace of the test's own here"
fi

# 6. The model damaged, the network cut.
truncate --size=1000 "$work"/store/*/*/model.safetensors
start_offline "$work/store"
expect_failure "damaged" "The speech model is damaged: $work/store/" "The speech model is damaged" \
    "$offline_remedy"
close_at_once "damaged"
