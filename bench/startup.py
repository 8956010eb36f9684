"""Start-up, from exec to the window on the screen, of the program against a bare Qt window; and the
program's peak memory while it listens. Needs a display and a sound server (tools/with-session.sh).

"On the screen" is the moment the X server maps the program's top-level window: an xev watching the
root window reports it as it happens, so no polling interval is added to either program."""

import os
import queue
import re
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

PROGRAM_TITLE = "Voice Command's"
BARE_TITLE = "Bare Qt window"


class MapWatcher:
    def __init__(self):
        self.events = queue.Queue()
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        time.sleep(0.5)

    def _read(self):
        # "MapNotify event, ... window ROOT," and on the next line "event ROOT, window MAPPED, ...".
        stamp = None
        for line in self.proc.stdout:
            if line.startswith("MapNotify"):
                stamp = time.monotonic()
            elif stamp is not None:
                m = re.search(r"event 0x[0-9a-f]+, window (0x[0-9a-f]+)", line)
                if m:
                    self.events.put((stamp, m.group(1)))
                stamp = None

    def drain(self):
        while not self.events.empty():
            self.events.get_nowait()

    def wait_for(self, title, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                stamp, window = self.events.get(timeout=left)
            except queue.Empty:
                return None
            name = subprocess.run(["xprop", "-id", window, "WM_NAME"], capture_output=True, text=True).stdout
            if title in name:
                return stamp

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def _launch(cmd, cwd):
    return subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _stop(p):
    p.terminate()
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def _time_once(watcher, cmd, cwd, title):
    watcher.drain()
    t0 = time.monotonic()
    p = _launch(cmd, cwd)
    stamp = watcher.wait_for(title)
    alive = p.poll() is None
    _stop(p)
    if stamp is None or not alive:
        err = p.stderr.read().decode("utf-8", "replace")[-1000:]
        raise RuntimeError(f"{cmd[0]} showed no window titled {title!r} (or died):\n{err}")
    return (stamp - t0) * 1000


def measure(program, bare, commands_file, runs, out_dir, log):
    if not os.environ.get("DISPLAY") or not os.environ.get("PULSE_SERVER"):
        raise SystemExit("startup bench: run inside tools/with-session.sh (needs DISPLAY and PULSE_SERVER)")
    # The program reads commands.txt and loads its speech engine beside its executable: a copy of them in
    # a folder of their own.
    home = tempfile.mkdtemp(prefix="orvane-startup-")
    exe = os.path.join(home, "orvane")
    shutil.copy2(program, exe)
    shutil.copy2(os.path.join(os.path.dirname(program), "orvane-speech-engine.so"), home)
    shutil.copy2(commands_file, os.path.join(home, "commands.txt"))
    watcher = MapWatcher()
    try:
        # One untimed run of each, so that both start from a warm file cache.
        _time_once(watcher, [bare], home, BARE_TITLE)
        _time_once(watcher, [exe], home, PROGRAM_TITLE)
        bare_ms, program_ms = [], []
        for _ in range(runs):
            bare_ms.append(_time_once(watcher, [bare], home, BARE_TITLE))
            program_ms.append(_time_once(watcher, [exe], home, PROGRAM_TITLE))
        log(f"  bare {statistics.median(bare_ms):.0f} ms, program {statistics.median(program_ms):.0f} ms")

        # Peak memory while listening: the program hears an unrelated sentence and a harmless command
        # through the session's sound server, then its high-water mark is read.
        sentences = []
        for i, text in enumerate(["good morning everybody", "open mail"]):
            sentences.append(os.path.join(home, f"speech{i}.wav"))
            subprocess.run(["espeak-ng", "-v", "en-us", "-w", sentences[-1], text], check=True)
        watcher.drain()
        p = _launch([exe], home)
        hwm = None
        if watcher.wait_for(PROGRAM_TITLE) is not None:
            time.sleep(1.0)
            for wav in sentences:
                subprocess.run(["paplay", wav], check=False)
                time.sleep(1.5)
            time.sleep(1.0)
            with open(f"/proc/{p.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        hwm = int(line.split()[1])
        _stop(p)
    finally:
        watcher.close()
        shutil.rmtree(home, ignore_errors=True)
    b, pr = statistics.median(bare_ms), statistics.median(program_ms)
    return {"bare_ms": b, "program_ms": pr, "ratio": pr / b, "bare_all": bare_ms, "program_all": program_ms,
            "listening_hwm_kib": hwm}
