# Shared by the end-to-end tests: they drive the real program inside tools/with-session.sh.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/session-lib.sh"

# Without the session's display and sound server there is nothing to drive: CTest counts this as skipped.
require_session() {
    if [ -z "${DISPLAY:-}" ] || ! pactl info >/dev/null 2>&1; then
        echo "SKIP: needs the display and sound server of tools/with-session.sh"
        exit 77
    fi
}

# Sends a signal to the processes whose ids are given and set, for the cleanup traps: a test that failed before
# it started a process has an empty id, and "kill 0" would end the whole process group (ctest with it).
signal_started() {
    local signal=$1 pid
    shift
    for pid in "$@"; do
        [ -z "$pid" ] || kill "$signal" "$pid" 2>/dev/null || true
    done
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Asks a window to close, as the close button does through the window manager (WM_DELETE_WINDOW); the
# virtual display has no window manager to do it.
#   close_window WINDOW
close_window() {
    python3 - "$1" <<'PY'
import ctypes, sys
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

display = x11.XOpenDisplay(None)
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = int(sys.argv[1])
event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x11.XSendEvent(display, event.xclient.window, 0, 0, ctypes.byref(event))
x11.XFlush(display)
x11.XCloseDisplay(display)
PY
}

# The most memory the process has had resident so far, in MiB.
#   peak_memory_mib PID
peak_memory_mib() {
    awk '/^VmHWM:/ { print int($2 / 1024) }' "/proc/$1/status" 2>/dev/null
}

# Starts a PulseAudio server of the test's own in DIR, with the null sink "mic" whose monitor is the
# default source, and points this shell's sound programs (and the program under test) at it; it can then be
# stopped and changed without disturbing the session's. Sets $sound_server_pid.
#   start_private_sound_server DIR
start_private_sound_server() {
    export XDG_RUNTIME_DIR="$1/runtime"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-level=error \
        --load=module-native-protocol-unix --load="module-null-sink sink_name=mic" >/dev/null 2>&1 &
    sound_server_pid=$!
    for _ in $(seq 200); do
        if pactl info >/dev/null 2>&1; then
            pactl set-default-source mic.monitor
            return 0
        fi
        sleep 0.05
    done
    fail "the test's own sound server did not start"
}
