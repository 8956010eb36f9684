"""The benchmark's speech set: spoken at run time by espeak-ng from the text files in bench/phrases.

Every voice gets, in each noise condition, one long recording of commands and out-of-grammar phrases
separated by 1-2 s of room noise (with a truth file saying which phrase is where) and one recording of
continuous talk with no command in it. Everything random comes from fixed seeds, so two runs produce
the same audio byte for byte.
"""

import dataclasses
import hashlib
import os
import random
import subprocess
import wave
from concurrent.futures import ThreadPoolExecutor

import numpy as np

RATE = 16000
SEED = 20261212

# The noise floor of every recording (a quiet room through a decent microphone), the level that speech is
# brought to, and the two noise conditions as signal-to-noise ratios against the speech.
FLOOR_DBFS = -65.0
SPEECH_DBFS = -22.0
CONDITIONS = [("clean", None), ("noise20", 20.0), ("noise10", 10.0), ("raw", "raw")]
# "raw" is what a virtual microphone (the monitor of a null sink) hears: espeak-ng's own level, peaks near
# -3 dBFS, and digital silence between phrases.


@dataclasses.dataclass(frozen=True)
class Voice:
    name: str
    voice: str
    rate: int
    pitch: int
    half: str


@dataclasses.dataclass
class Item:
    kind: str  # warmup, command, talk, or an out-of-grammar kind (oog:exit-near, ...)
    text: str  # what is said
    phrase: str  # for commands: the command as the command file writes it; otherwise ""
    start: float = 0.0
    end: float = 0.0


@dataclasses.dataclass
class Recording:
    voice: str
    half: str
    condition: str
    part: str  # phrases or talk
    wav: str
    items: list
    duration: float


def _table(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            cells = [c.strip() for c in line.split("|")]
            if any(not c for c in cells):
                raise SystemExit(f"{path}:{n}: empty field in {line!r}")
            rows.append(cells)
    return rows


def read_voices(phrases_dir):
    voices = []
    for cells in _table(os.path.join(phrases_dir, "voices.txt")):
        if len(cells) != 3 or cells[2] not in ("calibration", "report"):
            raise SystemExit(f"voices.txt: expected 'name | arguments | calibration|report', got {cells}")
        args = cells[1].split()
        voice, rate, pitch = "en-us", 175, 50
        i = 0
        while i < len(args):
            if args[i] == "-v":
                voice = args[i + 1]
            elif args[i] == "-s":
                rate = int(args[i + 1])
            elif args[i] == "-p":
                pitch = int(args[i + 1])
            else:
                raise SystemExit(f"voices.txt: unknown espeak-ng argument {args[i]!r}")
            i += 2
        voices.append(Voice(cells[0], voice, rate, pitch, cells[2]))
    return voices


def read_commands(path):
    commands = []
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("<Start>="):
                commands.append(line[len("<Start>="):])
    return commands


def read_oog(phrases_dir, half):
    rows = _table(os.path.join(phrases_dir, f"out_of_grammar_{half}.txt"))
    return [("oog:" + kind, text) for kind, text in rows]


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return [l.strip() for l in f if l.strip() and not l.startswith("#")]


def _read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getnchannels() == 1 and w.getsampwidth() == 2, path
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64), w.getframerate()


def write_wav(path, samples):
    data = np.clip(np.round(samples), -32768, 32767).astype("<i2")
    tmp = path + ".tmp"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())
    os.replace(tmp, path)


def _speak(cache_dir, voice, rate, pitch, text):
    """The utterance at 16 kHz, trimmed to its speech, and the gain that brings it to the common level."""
    key = hashlib.sha1(f"{voice}|{rate}|{pitch}|{text}".encode()).hexdigest()[:16]
    out = os.path.join(cache_dir, key + ".wav")
    if not os.path.exists(out):
        raw = out + ".22k.wav"
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(rate), "-p", str(pitch), "-w", raw, text],
                       check=True)
        # -D: no dither, so that the audio is the same on every run.
        subprocess.run(["sox", "-D", raw, "-r", str(RATE), out + ".tmp.wav", "vol", "0.8"], check=True)
        os.replace(out + ".tmp.wav", out)
        os.remove(raw)
    x, _ = _read_wav(out)
    frame = RATE // 100
    n = len(x) // frame
    energy = (x[: n * frame].reshape(n, frame) ** 2).mean(axis=1)
    loud = np.nonzero(energy > energy.max() * 10 ** (-45 / 10))[0]
    x = x[loud[0] * frame: (loud[-1] + 1) * frame]
    active = energy[energy > energy.max() * 10 ** (-30 / 10)]
    gain = 32768 * 10 ** (SPEECH_DBFS / 20) / np.sqrt(active.mean())
    return x / 0.8, gain * 0.8


def _pink(seconds, seed_offset, cache_dir):
    """Pink noise at unit RMS: a long fixed sox-made stretch, read from a seeded offset."""
    path = os.path.join(cache_dir, "pink.wav")
    if not os.path.exists(path):
        # -R: sox seeds its generator with a fixed number.
        subprocess.run(["sox", "-R", "-n", "-r", str(RATE), "-b", "16", "-c", "1", path + ".tmp.wav",
                        "synth", "900", "pinknoise", "vol", "0.25"], check=True)
        os.replace(path + ".tmp.wav", path)
    noise, _ = _read_wav(path)
    n = int(seconds * RATE)
    start = random.Random(SEED + seed_offset).randrange(0, len(noise) - n)
    seg = noise[start: start + n]
    return seg / np.sqrt((seg ** 2).mean())


def _level(dbfs):
    return 32768 * 10 ** (dbfs / 20)


def _assemble(utterances, rng, lead, gap):
    """Puts the utterances one after another with silences drawn from gap, returns signal and spans."""
    pieces, spans, t = [np.zeros(int(lead * RATE))], [], int(lead * RATE)
    for x in utterances:
        spans.append((t / RATE, (t + len(x)) / RATE))
        pieces.append(x)
        t += len(x)
        pause = np.zeros(int(rng.uniform(*gap) * RATE))
        pieces.append(pause)
        t += len(pause)
    return np.concatenate(pieces), spans


def _mix(speech, spans, snr, seed_offset, cache_dir):
    if snr == "raw":
        return speech
    floor = _pink(len(speech) / RATE, seed_offset, cache_dir) * _level(FLOOR_DBFS)
    out = speech + floor
    if snr is not None:
        active = np.concatenate([speech[int(a * RATE): int(b * RATE)] for a, b in spans])
        noise = _pink(len(speech) / RATE, seed_offset + 7919, cache_dir)
        out = out + noise * np.sqrt((active ** 2).mean()) * 10 ** (-snr / 20)
    return out


def build(repo, out_dir, jobs=2):
    """Speaks and mixes the whole set (reusing what a previous run made). Returns the recordings, the
    silence recording and the short recording used to measure start-up cost."""
    phrases = os.path.join(repo, "bench", "phrases")
    commands = read_commands(os.path.join(repo, "bench", "commands.txt"))
    voices = read_voices(phrases)
    warmup = read_lines(os.path.join(phrases, "warmup.txt"))[0]
    talk = read_lines(os.path.join(phrases, "talk.txt"))
    if len(talk) < 2 * len(voices):
        raise SystemExit("talk.txt: need two paragraphs per voice")
    cache = os.path.join(out_dir, "cache")
    audio = os.path.join(out_dir, "audio")
    os.makedirs(cache, exist_ok=True)
    os.makedirs(audio, exist_ok=True)

    # Every voice says each command twice: once as configured and once a little faster and higher, the
    # way a second try comes out.
    plans = []
    for vi, v in enumerate(voices):
        items = [Item("command", c, c) for c in commands]
        takes = [(v.rate, v.pitch)] * len(items)
        items += [Item("command", c, c) for c in commands]
        takes += [(int(v.rate * 1.12), min(99, v.pitch + 8))] * len(commands)
        for kind, text in read_oog(phrases, v.half):
            items.append(Item(kind, text, ""))
            takes.append((v.rate, v.pitch))
        order = list(range(len(items)))
        random.Random(SEED + vi).shuffle(order)
        items = [Item("warmup", warmup, "")] + [items[i] for i in order]
        takes = [(v.rate, v.pitch)] + [takes[i] for i in order]
        paragraphs = [Item("talk", talk[2 * vi], ""), Item("talk", talk[2 * vi + 1], "")]
        plans.append((vi, v, items, takes, paragraphs))

    requests = []
    for _, v, items, takes, paragraphs in plans:
        requests += [(v.voice, r, p, it.text) for it, (r, p) in zip(items, takes)]
        requests += [(v.voice, v.rate, v.pitch, it.text) for it in paragraphs]
    with ThreadPoolExecutor(jobs) as pool:
        spoken = dict(zip(requests, pool.map(lambda r: _speak(cache, *r), requests)))

    recordings = []
    for vi, v, items, takes, paragraphs in plans:
        versions = {}
        for level in ("common", "raw"):
            # Same pauses for both levels: the generator starts afresh from the same seed.
            rng = random.Random(SEED * 31 + vi)
            pick = (lambda x: x[0] * x[1]) if level == "common" else (lambda x: x[0])
            versions[level] = (
                _assemble([pick(spoken[(v.voice, r, p, it.text)]) for it, (r, p) in zip(items, takes)],
                          rng, lead=1.0, gap=(1.0, 2.0)),
                _assemble([pick(spoken[(v.voice, v.rate, v.pitch, it.text)]) for it in paragraphs], rng,
                          lead=1.0, gap=(1.0, 2.0)))
        for pi, (part, its) in enumerate((("phrases", items), ("talk", paragraphs))):
            placed = [dataclasses.replace(it, start=a, end=b) for it, (a, b) in zip(its, versions["common"][pi][1])]
            for ci, (cond, snr) in enumerate(CONDITIONS):
                sig, sp = versions["raw" if snr == "raw" else "common"][pi]
                path = os.path.join(audio, f"{v.name}.{cond}.{part}.wav")
                offset = vi * 100 + ci * 10 + (part == "talk")
                write_wav(path, _mix(sig, sp, snr, offset, cache))
                with open(path[:-4] + ".truth.tsv", "w", encoding="utf-8") as f:
                    f.write("start\tend\tkind\ttext\tphrase\n")
                    for it in placed:
                        f.write(f"{it.start:.3f}\t{it.end:.3f}\t{it.kind}\t{it.text}\t{it.phrase}\n")
                recordings.append(Recording(v.name, v.half, cond, part, path, placed, len(sig) / RATE))

    silence = os.path.join(audio, "silence.wav")
    write_wav(silence, _pink(120, 999, cache) * _level(FLOOR_DBFS))
    short = os.path.join(audio, "short.wav")
    write_wav(short, _pink(1, 998, cache) * _level(FLOOR_DBFS))
    return voices, commands, recordings, silence, short
