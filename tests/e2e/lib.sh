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

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Presses a key in a window, as a user at the keyboard would.
press_key() {
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    xdotool key --clearmodifiers "$2"
}

# Waits up to SECONDS for process PID to end; prints its exit status, or fails.
wait_exit() {
    local pid=$1 seconds=${2:-10}
    local deadline=$((SECONDS + seconds))
    while kill -0 "$pid" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || fail "the program did not end within ${seconds}s"
        sleep 0.1
    done
    local status=0
    wait "$pid" || status=$?
    echo "$status"
}
