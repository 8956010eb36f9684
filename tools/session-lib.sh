# Shell helpers for driving the real program inside tools/with-session.sh: start it from a folder of its
# own, find its windows, speak into the virtual microphone, take screenshots. Sourced, not run.

# Copies the program, its speech engine and a command file into a fresh folder (the program reads
# commands.txt and loads the engine beside itself).
#   stage_program PROGRAM COMMANDS_FILE DIR
stage_program() {
    mkdir -p "$3"
    cp "$1" "$3/orvane"
    cp "$(dirname "$1")/orvane-speech-engine.so" "$3/"
    if [ -n "$2" ]; then cp "$2" "$3/commands.txt"; fi
}

# Waits until a top-level window with exactly this title is mapped; prints its id.
#   wait_window TITLE [SECONDS]
wait_window() {
    local title=$1 seconds=${2:-20} id
    local deadline=$((SECONDS + seconds))
    while [ $SECONDS -lt $deadline ]; do
        id=$(xdotool search --onlyvisible --name "^$(printf '%s' "$title" | sed 's/[][\.*^$()+?{}|]/\\&/g')\$" 2>/dev/null | head -n 1)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Whether a window with this title is mapped right now.
window_shown() {
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1
}

# Speaks a phrase into the virtual microphone (the null sink whose monitor the program listens to), with
# a little silence on both sides so the recognizer hears a whole utterance. flite's voice: espeak-ng's
# "exit" is heard as "and it" by people and Whisper alike.
#   speak PHRASE [VOICE]
speak() {
    local wav
    wav=$(mktemp --suffix=.wav)
    flite -voice "${2:-slt}" -t "$1" -o "$wav.raw.wav"
    sox -q "$wav.raw.wav" -r 16000 -c 1 "$wav" pad 0.3 0.8
    paplay "$wav"
    rm -f "$wav" "$wav.raw.wav"
}

# Saves a PNG of the whole virtual screen, cropped to the area where the program's windows open.
#   screenshot FILE
screenshot() {
    import -window root -crop 640x400+200+200 +repage "$1"
}

# Reads a UTF-8 property that the program publishes on one of its windows (see WindowProperties.h);
# prints the value without quotes, or nothing when the property is not there.
#   window_property WINDOW NAME
window_property() {
    xprop -id "$1" "$2" 2>/dev/null | sed -n 's/^[^=]*= "\(.*\)"$/\1/p'
}

# Waits until a window property has the wanted value.
#   wait_property WINDOW NAME VALUE [SECONDS]
wait_property() {
    local deadline=$((SECONDS + ${4:-15}))
    while [ $SECONDS -lt $deadline ]; do
        [ "$(window_property "$1" "$2")" = "$3" ] && return 0
        sleep 0.1
    done
    return 1
}

# Starts the staged program in the background; with FIXTURE_DIR set (and as root) it runs in a private
# mount namespace whose /sys/firmware holds the SMBIOS tables of FIXTURE_DIR.
#   start_program DIR LOG [FIXTURE_DIR]   (sets $program_pid)
start_program() {
    local dir=$1 log=$2 fixture=${3:-}
    if [ -n "$fixture" ]; then
        unshare -m bash -c '
            mount -t tmpfs fixture /sys/firmware &&
            mkdir -p /sys/firmware/dmi/tables &&
            cp "$1"/smbios_entry_point "$1"/DMI /sys/firmware/dmi/tables/ &&
            exec "$2"' fixture-boards "$fixture" "$dir/orvane" >"$log" 2>&1 &
    else
        "$dir/orvane" >"$log" 2>&1 &
    fi
    program_pid=$!
}

# Presses a key in a window, as a user at the keyboard would.
#   press_key WINDOW KEY
press_key() {
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    xdotool key --clearmodifiers "$2"
}

# Waits up to SECONDS for the background process PID of this shell to end and sets $exit_status to its
# status; returns 1 if it is still running then. Call it directly, not in $(...): only the shell that
# started the process can collect its status.
#   wait_for_exit PID [SECONDS]
wait_for_exit() {
    local pid=$1 deadline=$((SECONDS + ${2:-10}))
    while kill -0 "$pid" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
    exit_status=0
    wait "$pid" || exit_status=$?
}
