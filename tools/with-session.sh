#!/usr/bin/env bash
# Runs a command inside a private desktop session: a virtual display (Xvfb) and a private PulseAudio
# server whose default source is the monitor of a null sink named "mic", so that whatever is played into
# the sink is what the program hears. Both end with the command.
#
#   tools/with-session.sh COMMAND [ARG...]
#
# Exports DISPLAY, XDG_RUNTIME_DIR, PULSE_SERVER and ORVANE_SESSION_DIR (screenshots and logs go there
# unless told otherwise).
set -euo pipefail

session_dir=$(mktemp -d /tmp/orvane-session.XXXXXX)
export ORVANE_SESSION_DIR="$session_dir"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

start_display() {
    # Xvfb picks a free display number itself and writes it to the pipe, so that sessions started at
    # the same time never race for one. -noreset: by default Xvfb resets itself whenever its last client
    # leaves and refuses connections meanwhile, which fails a test that starts just then.
    local fifo="$session_dir/display"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo" >"$session_dir/xvfb.log" 2>&1 &
    pids+=($!)
    local n
    if read -r -t 20 n <"$fifo" && [ -n "$n" ]; then
        export DISPLAY=":$n"
        return 0
    fi
    echo "with-session: could not start a virtual display (see $session_dir/xvfb.log)" >&2
    return 1
}

start_sound_server() {
    export XDG_RUNTIME_DIR="$session_dir/runtime"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
    # As root PulseAudio insists on system mode unless told; -n skips the default configuration.
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=stderr \
        --load=module-native-protocol-unix --load="module-null-sink sink_name=mic" \
        >"$session_dir/pulseaudio.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 200); do
        if pactl info >/dev/null 2>&1; then
            pactl set-default-sink mic >/dev/null
            pactl set-default-source mic.monitor >/dev/null
            return 0
        fi
        sleep 0.05
    done
    echo "with-session: could not start PulseAudio (see $session_dir/pulseaudio.log)" >&2
    return 1
}

start_display
start_sound_server
"$@"
