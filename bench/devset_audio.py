"""Audio for the development set: 16 kHz WAV files, sox, levels, trimming a clip to its sound, and
steady noises."""

import os
import subprocess
import threading
import wave

import numpy as np

RATE = 16000
# The hum of mains wiring: 50 Hz and its harmonics up to 1 kHz, odd ones stronger, falling with order.
HUM_HZ = 50
HUM_HARMONICS = 20


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2 or w.getframerate() != RATE:
            raise SystemExit(f"{path}: expected 16 kHz mono 16-bit")
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)


def write_wav(path, samples):
    data = np.clip(np.round(samples), -32768, 32767).astype("<i2")
    tmp = f"{path}.{os.getpid()}.{threading.get_ident()}.tmp"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())
    os.replace(tmp, path)


def run_tool(cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)} failed ({p.returncode}): {p.stderr.strip()[-500:]}")


def amplitude(dbfs):
    return 32768 * 10 ** (dbfs / 20)


def _frame_energy(x):
    frame = RATE // 100
    n = len(x) // frame
    return (x[: n * frame].reshape(n, frame) ** 2).mean(axis=1)


# The span of a clip: its frames within this many dB of its loudest. Clean recordings end in digital
# silence and keep everything over it; recordings that carry hiss or a noisy tail (klettres-data's, 35-45 dB
# under their peak) are cut closer and then widened by TRIM_MARGIN_S, so that soft onsets and endings (an
# f, an s) that sink into the hiss stay in.
TRIM_RANGE_DB = 45
TRIM_MARGIN_S = 0.1
# With a closer cut, a click or breath away from the word is no part of it: the word is the run of loud
# frames around the loudest with no gap longer than this (a stop's closure is shorter).
TRIM_GAP_S = 0.3


def trim(x, range_db=None):
    """The clip from its first to its last frame within TRIM_RANGE_DB of its loudest, or: the run of
    frames within range_db of it around the loudest, widened by TRIM_MARGIN_S."""
    energy = _frame_energy(x)
    frame = RATE // 100
    loud = np.nonzero(energy > energy.max() * 10 ** (-(range_db or TRIM_RANGE_DB) / 10))[0]
    if not range_db:
        return x[loud[0] * frame: (loud[-1] + 1) * frame]
    runs = np.split(loud, np.nonzero(np.diff(loud) > TRIM_GAP_S * 100)[0] + 1)
    word = next(r for r in runs if int(np.argmax(energy)) in r)
    margin = int(TRIM_MARGIN_S * 100)
    return x[max(0, word[0] - margin) * frame: min(len(energy), word[-1] + 1 + margin) * frame]


def active_rms(x):
    """RMS over the frames within 30 dB of the loudest: the level of the speech, not of its pauses."""
    energy = _frame_energy(x)
    return float(np.sqrt(energy[energy > energy.max() * 1e-3].mean()))


def span_rms(x, spans):
    return float(np.sqrt((np.concatenate([x[int(a * RATE): int(b * RATE)] for a, b in spans]) ** 2).mean()))


class Noises:
    """Long stretches of steady noise made once by sox (seeded), read from seeded offsets at unit RMS."""

    SECONDS = 300

    def __init__(self, root):
        self.dir = os.path.join(root, "cache")
        self.lock = threading.Lock()
        self.loaded = {}

    def get(self, kind, n, rng):
        with self.lock:
            if kind not in self.loaded:
                self.loaded[kind] = self._make(kind)
        noise = self.loaded[kind]
        start = rng.randrange(0, len(noise) - n)
        seg = noise[start: start + n]
        return seg / np.sqrt((seg ** 2).mean())

    def _make(self, kind):
        if kind == "hum":
            # A sum of sines; sox would need a channel per harmonic and a remix to make the same.
            t = np.arange(self.SECONDS * RATE) / RATE
            return sum((1.0 if k % 2 else 0.4) / k * np.sin(2 * np.pi * HUM_HZ * k * t + k)
                       for k in range(1, HUM_HARMONICS + 1))
        path = os.path.join(self.dir, f"{kind}noise.wav")
        if not os.path.exists(path):
            tmp = path + ".tmp.wav"
            # -R: sox seeds its generator with a fixed number.
            run_tool(["sox", "-R", "-n", "-r", str(RATE), "-b", "16", "-c", "1", tmp, "synth", str(self.SECONDS),
                  f"{kind}noise", "vol", "0.25"])
            os.replace(tmp, path)
        return read_wav(path)
