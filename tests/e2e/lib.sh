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
