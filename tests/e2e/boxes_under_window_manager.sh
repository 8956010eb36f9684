#!/usr/bin/env bash
# The program's message boxes under a real window manager (openbox), which gives each new box the keyboard
# focus, while Return is held down. The sequence a user meets who mends a bad command file: a start from a
# folder whose commands.txt is a named pipe reports it in a box, Return closes it and the program ends with
# status 1; a start with a good file follows, and "serial number" is said three times. Each box must be
# mapped, the serial's a modal box over the main window, for as long as Return stays down; a fresh press of
# Return closes it, and the program goes on listening.
#
# Return stays down after the first start when its release is lost: `xdotool key --window` presses the key
# through the X server while the window has the focus, and sends the release to the window itself once the
# focus has moved; the press has closed the box and ended the program, so the release reaches nothing and
# the server repeats the press until the key comes up. A user leaning on the key does the same. The test
# holds the key down itself as well, so that it does not depend on that race.
#   boxes_under_window_manager.sh PROGRAM
source "$(dirname "$0")/lib.sh"
require_session
# A session of its own: the window manager must not change how the windows of other tests are placed and
# focused.
if [ -z "${ORVANE_WM_SESSION:-}" ]; then
    exec "$(dirname "$0")/../../tools/with-session.sh" env ORVANE_WM_SESSION=1 bash "$0" "$@"
fi
command -v openbox >/dev/null || fail "openbox is not installed: run tools/setup.sh"

program=$1
phrases=3
phrase_gap=1.2
work=$(mktemp -d)
trap 'xdotool keyup Return 2>/dev/null || true; signal_started -TERM "${pid:-}" "${program_pid:-}" "${wm_pid:-}"; rm -rf "$work"' EXIT

openbox >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id" || fail "openbox did not start: $(cat "$work/openbox.log")"

# Whether the X server has Return down now.
return_held() {
    python3 - <<'PY'
import ctypes, sys
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
display = x11.XOpenDisplay(None)
code = x11.XKeysymToKeycode(display, 0xFF0D)  # XK_Return
keys = ctypes.create_string_buffer(32)
x11.XQueryKeymap(display, keys)
sys.exit(0 if keys.raw[code // 8] >> (code % 8) & 1 else 1)
PY
}

hold_return() {
    xdotool keydown Return
    return_held || fail "the X server does not have Return down after xdotool keydown"
}

# The failed start. Its box appears while Return is held and stays until a fresh press.
stage_program "$program" "" "$work/bad"
mkfifo "$work/bad/commands.txt"
hold_return
"$work/bad/orvane" 2>"$work/bad/stderr" &
pid=$!
box=$(wait_window "Orvane" 30) || fail "the start-up error box did not appear: $(cat "$work/bad/stderr")"
sleep 1
window_shown "Orvane" || fail "the start-up error box vanished while Return was held down"
grep -qF "The command file is a named pipe, not a file: $work/bad/commands.txt" "$work/bad/stderr" ||
    fail "stderr does not name the pipe: $(cat "$work/bad/stderr")"
xdotool keyup Return
xdotool key --window "$box" Return 2>>"$work/xdotool.log" || true
wait_for_exit "$pid" 10 || fail "the program did not end within 10s of Return on its error box"
[ "$exit_status" -eq 1 ] || fail "the failed start ended with status $exit_status, not 1"
pid=
echo "failed start: box shown while Return was held, closed by a fresh Return, status 1"

# The good start, with Return down all the while the serial's box is asked for.
printf '<Start>=SERIAL NUMBER\n<Start>=OPEN THE DOOR\n<Start>=EXIT\n' >"$work/commands.txt"
stage_program "$program" "$work/commands.txt" "$work/good"
hold_return
start_program "$work/good" "$work/log"
main=$(wait_window "Voice Command's" 30) || fail "the window did not open: $(cat "$work/log")"
sleep 2

espeak-ng -v en-us -s 150 -w "$work/serial.wav" "serial number"
for i in $(seq "$phrases"); do
    paplay "$work/serial.wav"
    box=$(wait_window "Orvane" 15) || fail "'serial number' #$i mapped no box (phrase line: '$(window_property "$main" _ORVANE_HEARD)'): $(cat "$work/log")"
    [ "$(window_property "$main" _ORVANE_HEARD)" = "SERIAL NUMBER" ] ||
        fail "after 'serial number' #$i the phrase line shows '$(window_property "$main" _ORVANE_HEARD)'"
    boxes=$(xdotool search --onlyvisible --name '^Orvane$' | wc -l)
    [ "$boxes" -eq 1 ] || fail "$boxes boxes are mapped after 'serial number' #$i"
    sleep "$phrase_gap"
done
box=$(wait_window "Orvane" 5) || fail "the serial's box went away while Return was held down"
xprop -id "$box" WM_TRANSIENT_FOR | grep -qi "$(printf '0x%x' "$main")" ||
    fail "the box is not over the main window: $(xprop -id "$box" WM_TRANSIENT_FOR)"
xprop -id "$box" _NET_WM_STATE | grep -q _NET_WM_STATE_MODAL || fail "the box is not modal: $(xprop -id "$box" _NET_WM_STATE)"
echo "serial number said $phrases times with Return held: one modal box over the main window, mapped each time"

xdotool keyup Return
sleep 0.5
window_shown "Orvane" || fail "letting go of Return closed the box"
close_box() {
    press_key "$1" Return
    for _ in $(seq 50); do window_shown "Orvane" || break; sleep 0.1; done
    ! window_shown "Orvane" || fail "a fresh Return did not close the box"
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended when the box was closed"
}
close_box "$box"

# Listening again: the next request opens a box of its own.
paplay "$work/serial.wav"
box=$(wait_window "Orvane" 15) || fail "after the box was closed, 'serial number' mapped no box: $(cat "$work/log")"
close_box "$box"
speak "exit"
wait_for_exit "$program_pid" 10 || fail "the program did not end within 10s of 'exit'"
[ "$exit_status" -eq 0 ] || fail "after 'exit' the program ended with status $exit_status"
program_pid=
echo "PASS: under openbox with Return held, both boxes stayed mapped until a fresh Return; the program listened on"
