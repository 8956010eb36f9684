#!/usr/bin/python3
"""Writes the development set: recordings of commands, out-of-grammar speech and everyday talk, from
natural human speakers (klettres-data's letters and words, asterisk-core-sounds-en-wav's telephone
prompts), cartoon voices (hedgewars-data's voice packs, out-of-grammar only) and three speech synthesizers (espeak-ng, flite,
festival), in clean, noisy, reverberant, quiet, paused and fast or slow conditions.

    bench/devset.py --out DIR [--quick] [--jobs N]

DIR gets audio/*.wav (16 kHz mono 16-bit), commands/*.txt (the command file each recording is decoded
with) and manifest.json, which says for every recording what was said where. Everything random comes
from fixed seeds: two runs write the same bytes. Each recording is cached under a hash of everything
that makes it (this script included), so a rerun only writes what changed.
"""

import argparse
import dataclasses
import hashlib
import json
import math
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import wave
from concurrent.futures import ThreadPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
PHRASES = os.path.join(HERE, "phrases")
HEDGEWARS = "/usr/share/games/hedgewars/Data/Sounds/voices"
KLETTRES = "/usr/share/klettres"
ASTERISK = "/usr/share/asterisk/sounds"
RATE = 16000
SEED = 20261212

# A quiet room through a decent microphone under every recording but the raw ones; speech is brought to
# a common level (RMS over its active frames), and the quiet speaker sits 30 dB under it.
FLOOR_DBFS = -65.0
SPEECH_DBFS = -22.0
QUIET_DB = -30.0
LEAD = 1.0  # room noise before the first item
# Between items: longer than any pause a recognizer may wait out inside a command (up to about 700 ms)
# plus a reverberant tail.
GAP = (1.0, 1.6)
WORD_PAUSE = (0.2, 0.6)  # between the words of a command in the "pauses" condition
# Between single-word clips joined into one phrase outside the pauses condition: trimmed clips laid end to
# end would run the words into each other, a real pause would be the pauses condition.
WORD_JOIN = 0.05
TEMPO = {"fast": 1.25, "slow": 0.8}
# sox reverb: reverberance %, HF damping %, room scale %, stereo depth %, pre-delay ms; dry and wet kept.
# A furnished living room: a clearly audible tail of about half a second.
REVERB = ["reverb", "50", "50", "70", "100", "10"]
BABBLE_VOICES = 5
# The hum of mains wiring: 50 Hz and its harmonics up to 1 kHz, odd ones stronger, falling with order.
HUM_HZ = 50
HUM_HARMONICS = 20
# Estimated decoding cost of orvane-hear, for the totals it prints.
CPU_PER_AUDIO_SECOND = 0.1

# Per condition, how many synthetic speakers of each source say their phrases, and how many items
# each recording has; chosen so that the whole set decodes in about 20 minutes on two cores.
PER_CONDITION = {"espeak": 4, "flite": 3, "festival": 1}  # espeak: per half
SYNTH_OOG_PER_RECORDING = 6
CLIP_COMMANDS_PER_RECORDING = 6
CLIP_OOG_PER_RECORDING = 4  # plus one non-speech sound
# Recordings per speaker and condition, each with another command group: the natural voices are only
# three speakers, who therefore say every group in every condition; the cartoon source (eleven packs,
# words unknown) says out-of-grammar speech only, once per pack and condition.
CLIP_RECORDINGS_PER_CONDITION = {"cartoon": 1, "klettres": 4, "asterisk": 4}
SYNTH_SOURCES = ("espeak", "flite", "festival")
CLIP_SOURCES = ("cartoon", "klettres", "asterisk")


@dataclasses.dataclass(frozen=True)
class Condition:
    name: str
    noise: str = None  # white, pink, brown, hum, talker, babble
    snr: float = None  # dB of speech over the noise
    reverb: bool = False
    gain_db: float = 0.0
    tempo: float = 1.0
    pauses: bool = False  # words of multi-word commands said one by one, with pauses between
    raw: bool = False  # the source's own level, digital silence between items, no room floor


CONDITIONS = [
    Condition("clean"),
    Condition("white20", "white", 20), Condition("white10", "white", 10),
    Condition("pink20", "pink", 20), Condition("pink10", "pink", 10),
    Condition("brown20", "brown", 20), Condition("brown10", "brown", 10),
    Condition("hum10", "hum", 10),
    Condition("talker10", "talker", 10),
    Condition("babble10", "babble", 10),
    Condition("reverb", reverb=True),
    Condition("quiet", gain_db=QUIET_DB),
    Condition("pauses", pauses=True),
    Condition("fast", tempo=TEMPO["fast"]), Condition("slow", tempo=TEMPO["slow"]),
    Condition("raw", raw=True),
]
BY_NAME = {c.name: c for c in CONDITIONS}
# Continuous talk: every synthetic speaker once clean and once in one of these, in turn.
TALK_CONDITIONS = ["pink10", "brown10", "babble10", "reverb", "white10", "hum10", "talker10", "brown20"]
QUICK_CONDITIONS = ["clean", "brown10", "reverb", "talker10", "pauses"]


@dataclasses.dataclass(frozen=True)
class Speaker:
    name: str
    source: str  # one of SYNTH_SOURCES or CLIP_SOURCES
    args: str
    half: str


@dataclasses.dataclass
class Item:
    kind: str  # warmup, command, talk, oog:<kind>
    text: str  # what is said
    phrase: str  # for commands: the command as the command file writes it
    parts: list  # clip specs, said one after another
    pauses: list  # seconds of silence between the parts


@dataclasses.dataclass
class Plan:
    name: str
    speaker: Speaker
    condition: Condition
    part: str  # phrases or talk
    commands: str  # command file, relative to the output directory
    items: list


# --- the tables in bench/phrases ---------------------------------------------------------------------

def _table(name, columns):
    path = os.path.join(PHRASES, name)
    rows = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            cells = [c.strip() for c in line.split("|")]
            if len(cells) != columns or not all(cells):
                raise SystemExit(f"{path}:{n}: expected {columns} non-empty '|'-separated fields: {line.strip()!r}")
            rows.append(cells)
    return rows


def _lines(name):
    with open(os.path.join(PHRASES, name), encoding="utf-8") as f:
        return [l.strip() for l in f if l.strip() and not l.startswith("#")]


def read_speakers():
    out = []
    for name, source, args, half in _table("speakers.txt", 4):
        if source not in SYNTH_SOURCES + CLIP_SOURCES or half not in ("calibration", "report"):
            raise SystemExit(f"speakers.txt: bad source or half for {name}")
        if source in ("flite", "festival") and half != "report":
            raise SystemExit(f"speakers.txt: {name}: the other synthesizers are held out (half report)")
        out.append(Speaker(name, source, args, half))
    return out


def read_commands(path):
    with open(path, encoding="utf-8") as f:
        return [l[len("<Start>="):] for l in f.read().splitlines() if l.startswith("<Start>=")]


def read_oog(half):
    return [("oog:" + kind, text) for kind, text in _table(f"out_of_grammar_{half}.txt", 2)]


def read_talk(half):
    paragraphs = _lines("talk.txt")
    mid = len(paragraphs) // 2
    return paragraphs[:mid] if half == "calibration" else paragraphs[mid:]


@dataclasses.dataclass(frozen=True)
class Clip:
    words: str
    group: str  # a command group (1, 2, ...), other (out-of-grammar speech only) or sound
    paths: tuple  # files said one after another (a phrase joined from single words has several)
    # A closer cut than TRIM_RANGE_DB (dB under the clip's loudest), for recordings with hiss.
    trim_range_db: float = None


def clip_table(source):
    """The rows of bench/phrases/<source>.txt: (clip, words, group)."""
    return _table(f"{source}.txt", 3)


def _cartoon_clips(packs):
    """Each pack's clips, a recording that two packs share kept only in the first."""
    seen, out = set(), {}
    for pack in packs:
        clips = []
        for stem, words, group in clip_table("cartoon"):
            takes = [f"{stem}.ogg"] if group != "sound" else [f"{stem}.ogg", f"{stem}1.ogg"]
            for take in takes:
                path = os.path.join(HEDGEWARS, pack, take)
                if not os.path.exists(path):
                    continue
                with open(path, "rb") as f:
                    digest = hashlib.sha1(f.read()).hexdigest()
                if digest not in seen:
                    seen.add(digest)
                    clips.append(Clip(words, group, (path,)))
                break
        out[pack] = clips
    return out


# klettres-data's recordings carry hiss 40-50 dB under their peak, and the woman's a second of noise
# 30-40 dB under it after many words.
KLETTRES_TRIM_RANGE_DB = 30


def _klettres_clips(folders):
    """The rows under each speaker's folder."""
    rows = clip_table("klettres")
    return {folder: [Clip(words, group, (os.path.join(KLETTRES, clip + ".ogg"),), KLETTRES_TRIM_RANGE_DB)
                     for clip, words, group in rows if clip.startswith(folder + "/")] for folder in folders}


def _asterisk_clips(folders):
    """Every row for every speaker folder; "a+b" is clip a, then clip b."""
    rows = clip_table("asterisk")
    return {folder: [Clip(words, group, tuple(os.path.join(ASTERISK, folder, part + ".wav")
                                              for part in clip.split("+")))
                     for clip, words, group in rows] for folder in folders}


_CLIP_READERS = {"cartoon": (_cartoon_clips, "hedgewars-data"), "klettres": (_klettres_clips, "klettres-data"),
                 "asterisk": (_asterisk_clips, "asterisk-core-sounds-en-wav")}


def read_clips(source, folders):
    """The clips of each speaker of a recorded source (folder -> [Clip]); a missing file is an error that
    names it and the package it comes from."""
    reader, package = _CLIP_READERS[source]
    out = reader(folders)
    for folder, clips in out.items():
        if not clips:
            raise SystemExit(f"no {source} clips for {folder} (is {package} installed?)")
        for c in clips:
            for path in c.paths:
                if not os.path.exists(path):
                    raise SystemExit(f"bench/phrases/{source}.txt: {path} does not exist (is {package} installed?)")
    return out


def command_file(commands):
    return "[Grammar]\nlangid=1033\ntype=cfg\n\n[<Start>]\n" + "".join(f"<Start>={c}\n" for c in commands)


# --- audio -------------------------------------------------------------------------------------------

def _read_wav(path):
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


def _run(cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)} failed ({p.returncode}): {p.stderr.strip()[-500:]}")


def _level(dbfs):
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


def _trim(x, range_db=None):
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


class Cache:
    """Synthesized and decoded clips at 16 kHz, trimmed to their sound, at the source's own level."""

    # Resampling can overshoot full scale: sox writes at 0.8 and the reader undoes it.
    HEADROOM = 0.8

    def __init__(self, root, speakers):
        self.dir = os.path.join(root, "cache")
        os.makedirs(self.dir, exist_ok=True)
        self.speakers = {s.name: s for s in speakers}

    def clip(self, spec):
        """spec: ("file", path, tempo, trim range dB or None) or ("synth", speaker, text, tempo)."""
        kind, range_db = spec[0], None
        if kind == "file":
            _, path, tempo, range_db = spec
            key = f"file|{path}|{tempo}"
        else:
            _, speaker, text, tempo = spec
            s = self.speakers[speaker]
            key = f"{s.source}|{s.args}|{tempo}|{text}"
        out = os.path.join(self.dir, hashlib.sha1(key.encode()).hexdigest()[:20] + ".wav")
        if not os.path.exists(out):
            with tempfile.TemporaryDirectory(dir=self.dir) as tmp:
                if kind == "file":
                    self._decode(path, tempo, tmp, out)
                else:
                    self._speak(self.speakers[speaker], text, tempo, tmp, out)
        return _trim(_read_wav(out) / self.HEADROOM, range_db)

    def _resample(self, src, out, tmp, effects=()):
        part = os.path.join(tmp, "out.wav")
        # -D: no dither, so that every run writes the same samples.
        _run(["sox", "-D", src, "-b", "16", part, "remix", "-", *effects, "rate", str(RATE), "vol",
              str(self.HEADROOM)])
        os.replace(part, out)

    def _decode(self, path, tempo, tmp, out):
        self._resample(path, out, tmp, ["tempo", "-s", str(tempo)] if tempo != 1 else [])

    def _speak(self, s, text, tempo, tmp, out):
        raw = os.path.join(tmp, "raw.wav")
        if s.source == "espeak":
            voice, rate, pitch = _espeak_args(s)
            _run(["espeak-ng", "-v", voice, "-s", str(round(rate * tempo)), "-p", str(pitch), "-w", raw, text])
        elif s.source == "flite":
            _run(["flite", "-voice", s.args, "--setf", f"duration_stretch={1 / tempo:.3f}", "-t", text, "-o", raw])
        else:
            txt = os.path.join(tmp, "text.txt")
            with open(txt, "w", encoding="utf-8") as f:
                f.write(text + "\n")
            _run(["text2wave", "-eval", f"({s.args})", "-eval", f"(Parameter.set 'Duration_Stretch {1 / tempo:.3f})",
                  txt, "-o", raw])
        self._resample(raw, out, tmp)


def _espeak_args(s):
    voice, rate, pitch = "en-us", 175, 50
    args = s.args.split()
    for flag, value in zip(args[::2], args[1::2]):
        if flag == "-v":
            voice = value
        elif flag == "-s":
            rate = int(value)
        elif flag == "-p":
            pitch = int(value)
        else:
            raise SystemExit(f"speakers.txt: {s.name}: unknown espeak-ng argument {flag!r}")
    if len(args) % 2:
        raise SystemExit(f"speakers.txt: {s.name}: an espeak-ng argument without a value")
    return voice, rate, pitch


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
            _run(["sox", "-R", "-n", "-r", str(RATE), "-b", "16", "-c", "1", tmp, "synth", str(self.SECONDS),
                  f"{kind}noise", "vol", "0.25"])
            os.replace(tmp, path)
        return _read_wav(path)


# --- the plan: who says what where -------------------------------------------------------------------

def _rng(name, salt=""):
    return random.Random(int(hashlib.sha1(f"{SEED}|{name}|{salt}".encode()).hexdigest()[:15], 16))


def _words(text):
    return re.findall(r"[a-z']+", text.lower())


def _rotate(xs, start, n):
    return [xs[(start + i) % len(xs)] for i in range(min(n, len(xs)))]


def plan_synthetic(speakers, conditions, quick):
    commands = read_commands(os.path.join(HERE, "commands.txt"))
    warmup = _lines("warmup.txt")[0]
    plans = []
    groups = {}
    for s in speakers:
        groups.setdefault((s.source, s.half), []).append(s)
    for k, cond in enumerate(conditions):
        chosen = []
        for (source, half), members in sorted(groups.items()):
            if quick:
                chosen += members[:1] if source != "festival" else []
            else:
                # A step prime to the group's size, so that every speaker comes round as often.
                n = step = PER_CONDITION[source]
                while math.gcd(step, len(members)) != 1:
                    step += 1
                chosen += _rotate(members, step * k, n)
        for s in chosen:
            si = speakers.index(s)
            oog = read_oog(s.half)
            items = []
            for c in commands:
                words = _words(c)
                if cond.pauses and len(words) > 1:
                    pr = _rng(f"{s.name}.{cond.name}.{c}", "pauses")
                    items.append(Item("command", " ".join(words), c, [("synth", s.name, w, cond.tempo) for w in words],
                                      [round(pr.uniform(*WORD_PAUSE), 3) for _ in words[1:]]))
                else:
                    items.append(Item("command", c.lower(), c, [("synth", s.name, c.lower(), cond.tempo)], []))
            for kind, text in _rotate(oog, SYNTH_OOG_PER_RECORDING * k + 5 * si, SYNTH_OOG_PER_RECORDING):
                items.append(Item(kind, text, "", [("synth", s.name, text, cond.tempo)], []))
            plans.append(_finish(s, cond, "phrases", "commands/synthetic.txt", items,
                                 Item("warmup", warmup, "", [("synth", s.name, warmup, cond.tempo)], [])))
    return plans


def plan_talk(speakers, quick):
    warmup = _lines("warmup.txt")[0]
    plans = []
    by_half = {}
    for s in speakers:
        by_half.setdefault(s.half, []).append(s)
    for half, members in by_half.items():
        paragraphs = read_talk(half)
        for i, s in enumerate(members[:1] if quick else members):
            conds = ["clean"] if quick else ["clean", TALK_CONDITIONS[speakers.index(s) % len(TALK_CONDITIONS)]]
            for j, cname in enumerate(conds):
                text = paragraphs[(2 * i + j) % len(paragraphs)]
                plans.append(_finish(s, BY_NAME[cname], "talk", "commands/synthetic.txt",
                                     [Item("talk", text, "", [("synth", s.name, text, 1.0)], [])],
                                     Item("warmup", warmup, "", [("synth", s.name, warmup, 1.0)], []),
                                     shuffle=False))
    return plans


def plan_clips(speakers, conditions, clips, quick=False):
    """Recordings of the recorded sources: each uses one command group of its source as its command file;
    the speaker's clips of the group are commands, its other clips out-of-grammar speech and sounds."""
    plans = []
    for v, s in enumerate(speakers):
        mine = clips[s.source][s.args]
        groups = sorted({g for _, _, g in clip_table(s.source) if g.isdigit()}, key=int)
        per_condition = 1 if quick else CLIP_RECORDINGS_PER_CONDITION[s.source]
        for k, cond in enumerate(conditions):
            if cond.pauses and not any(len(c.paths) > 1 for c in mine):
                continue  # only phrases joined from single words can be taken apart
            if not groups:
                plans.append(_unknown_words_recording(s, cond, mine))
                continue
            for r in range(per_condition):
                group = groups[(v + k * per_condition + r) % len(groups)]
                tag = f".g{group}" if per_condition > 1 else ""
                plans.append(_clip_recording(s, cond, mine, group, tag))
    return plans


def _clip_recording(s, cond, mine, group, tag):
    rng = _rng(f"{s.name}.{cond.name}{tag}", "clips")
    ingroup = [c for c in mine if c.group == group]
    if cond.pauses:
        # Single words, and the phrases that can be said with pauses; a phrase recorded in one piece
        # has no pauses to put in.
        ingroup = [c for c in ingroup if len(c.paths) > 1 or len(_words(c.words)) == 1]
    said = rng.sample(ingroup, min(CLIP_COMMANDS_PER_RECORDING, len(ingroup)))
    if cond.pauses:
        said = [c for c in ingroup if len(c.paths) > 1] + [c for c in said if len(c.paths) == 1]
        said = said[:CLIP_COMMANDS_PER_RECORDING]
    warm, other = _other_clips(rng, [c for c in mine if c.group != group], CLIP_OOG_PER_RECORDING)

    def joins(c):
        if cond.pauses:
            pr = _rng(f"{s.name}.{cond.name}{tag}.{c.words}", "pauses")
            return [round(pr.uniform(*WORD_PAUSE), 3) for _ in c.paths[1:]]
        return [WORD_JOIN] * (len(c.paths) - 1)

    def item(kind, c):
        text = f"[{c.words.lower()}]" if c.group == "sound" else c.words.lower()
        return Item(kind, text, c.words if kind == "command" else "", _clip_parts(c, cond), joins(c))

    items = [item("command", c) for c in said]
    items += [item("oog:sound" if c.group == "sound" else
                   ("oog:word" if len(_words(c.words)) == 1 else "oog:phrase"), c) for c in other]
    warmup = _warmup_item(warm, cond, " ".join(c.words.lower() for c in warm))
    return _finish(s, cond, "phrases", f"commands/{s.source}-g{group}.txt", items, warmup, tag=tag)


def _unknown_words_recording(s, cond, mine):
    """A speaker whose words are not known says only out-of-grammar speech and sounds, heard with the
    synthetic voices' command file (commands nobody in a game would shout)."""
    rng = _rng(f"{s.name}.{cond.name}", "clips")
    warm, other = _other_clips(rng, mine, CLIP_COMMANDS_PER_RECORDING + CLIP_OOG_PER_RECORDING)
    # The text names the moment of the clip, in brackets like a sound's: its words are unknown.
    items = [Item("oog:sound" if c.group == "sound" else "oog:speech", f"[{c.words.lower()}]", "",
                  _clip_parts(c, cond), [WORD_JOIN] * (len(c.paths) - 1)) for c in other]
    warmup = _warmup_item(warm, cond, " ".join(f"[{c.words.lower()}]" for c in warm))
    return _finish(s, cond, "phrases", "commands/synthetic.txt", items, warmup)


def _other_clips(rng, clips, count):
    """Two spoken clips for the warm-up, then count more and one sound: the out-of-grammar items."""
    speech = [c for c in clips if c.group != "sound"]
    sounds = [c for c in clips if c.group == "sound"]
    other = rng.sample(speech, min(count + 2, len(speech)))
    return other[:2], other[2:] + rng.sample(sounds, min(1, len(sounds)))


def _clip_parts(c, cond):
    return [("file", path, cond.tempo, c.trim_range_db) for path in c.paths]


def _warmup_item(warm, cond, text):
    return Item("warmup", text, "", [p for c in warm for p in _clip_parts(c, cond)], _warmup_pauses(warm))


def _warmup_pauses(warm):
    out = []
    for i, c in enumerate(warm):
        if i:
            out.append(0.3)
        out += [WORD_JOIN] * (len(c.paths) - 1)
    return out


def _finish(s, cond, part, commands, items, warmup, shuffle=True, tag=""):
    name = f"{s.source}.{s.name}.{cond.name}{tag}.{part}"
    if shuffle:
        _rng(name, "order").shuffle(items)
    return Plan(name, s, cond, part, commands, [warmup] + items)


def clip_command_files(source):
    out = {}
    rows = clip_table(source)
    for group in sorted({g for _, _, g in rows if g.isdigit()}, key=int):
        # A phrase two speakers say is one command.
        phrases = list(dict.fromkeys(words for _, words, g in rows if g == group))
        # EXIT is in every real command file: it is what a false accept must never be.
        out[f"commands/{source}-g{group}.txt"] = command_file(phrases + ["EXIT"])
    return out


# --- rendering ---------------------------------------------------------------------------------------

class Renderer:
    def __init__(self, root, cache, noises, speakers):
        self.root, self.cache, self.noises = root, cache, noises
        self.speakers = speakers
        with open(os.path.abspath(__file__), "rb") as f:
            self.script = hashlib.sha1(f.read()).hexdigest()

    def key(self, plan):
        spec = json.dumps([self.script, dataclasses.asdict(plan)], sort_keys=True, default=str)
        return hashlib.sha1(spec.encode()).hexdigest()

    def render(self, plan):
        """Writes the recording unless the same one is there; returns its manifest entry."""
        wav = os.path.join("audio", plan.name + ".wav")
        meta = os.path.join(self.root, "audio", plan.name + ".json")
        key = self.key(plan)
        if os.path.exists(meta) and os.path.exists(os.path.join(self.root, wav)):
            with open(meta) as f:
                done = json.load(f)
            if done.get("key") == key:
                return done["entry"]
        signal, spans = self._mix(plan)
        write_wav(os.path.join(self.root, wav), signal)
        s, c = plan.speaker, plan.condition
        entry = {"name": plan.name, "wav": wav, "commands": plan.commands, "source": s.source, "voice": s.name,
                 "condition": c.name, "part": plan.part, "half": s.half,
                 "duration": round(len(signal) / RATE, 3),
                 "items": [{"kind": it.kind, "text": it.text, "phrase": it.phrase, "start": round(a, 3),
                            "end": round(b, 3)} for it, (a, b) in zip(plan.items, spans)]}
        with open(meta + ".tmp", "w") as f:
            json.dump({"key": key, "entry": entry}, f, sort_keys=True)
        os.replace(meta + ".tmp", meta)
        return entry

    def _item(self, item):
        pieces = []
        for i, spec in enumerate(item.parts):
            if i:
                pieces.append(np.zeros(int(item.pauses[i - 1] * RATE)))
            pieces.append(self.cache.clip(spec))
        return np.concatenate(pieces)

    def _mix(self, plan):
        cond = plan.condition
        rng = _rng(plan.name, "mix")
        said = [self._item(it) for it in plan.items]
        if not cond.raw:
            said = [x * (_level(SPEECH_DBFS) / active_rms(x)) for x in said]
        pieces, spans, t = [np.zeros(int(LEAD * RATE))], [], int(LEAD * RATE)
        for x in said:
            spans.append((t / RATE, (t + len(x)) / RATE))
            gap = np.zeros(int(rng.uniform(*GAP) * RATE))
            pieces += [x, gap]
            t += len(x) + len(gap)
        speech = np.concatenate(pieces)
        if cond.raw:
            return speech, spans
        if cond.reverb:
            speech = self._reverb(speech, spans)
        speech *= 10 ** (cond.gain_db / 20)
        level = _span_rms(speech, spans)
        out = speech + self.noises.get("pink", len(speech), rng) * _level(FLOOR_DBFS)
        if cond.noise in ("white", "pink", "brown", "hum"):
            out += self.noises.get(cond.noise, len(speech), rng) * level * 10 ** (-cond.snr / 20)
        elif cond.noise in ("talker", "babble"):
            bg = self._talkers(plan, len(speech), rng, 1 if cond.noise == "talker" else BABBLE_VOICES)
            out += bg * level * 10 ** (-cond.snr / 20)
        return out, spans

    def _reverb(self, speech, spans):
        level = _span_rms(speech, spans)
        with tempfile.TemporaryDirectory(dir=self.cache.dir) as tmp:
            dry, wet = os.path.join(tmp, "dry.wav"), os.path.join(tmp, "wet.wav")
            # Written at a quarter of its level: the tail adds to the peaks.
            write_wav(dry, speech / 4)
            _run(["sox", "-D", dry, wet, *REVERB])
            out = _read_wav(wet)[: len(speech)] * 4
        return out * (level / _span_rms(out, spans))

    def _talkers(self, plan, n, rng, count):
        """Other voices reading talk of the recording's half, each at the same level, summed at unit RMS
        over their speech. Recorded and espeak voices hear espeak voices; the held-out synthesizers
        hear each other, so that nothing they make reaches the calibration half."""
        s = plan.speaker
        hears_espeak = s.source == "espeak" or s.source in CLIP_SOURCES
        pool = [v for v in self.speakers if v.name != s.name and v.half == s.half and v.source in SYNTH_SOURCES
                and (v.source == "espeak") == hears_espeak]
        paragraphs = read_talk(s.half)
        total = np.zeros(n)
        for voice in rng.sample(pool, count):
            texts = rng.sample(paragraphs, 3)
            pieces = []
            for text in texts:
                x = self.cache.clip(("synth", voice.name, text, 1.0))
                pieces += [x / active_rms(x), np.zeros(int(0.4 * RATE))]
            stream = np.concatenate(pieces)
            while len(stream) < n:
                stream = np.concatenate([stream, stream])
            start = rng.randrange(0, len(stream) - n + 1)
            total += stream[start: start + n]
        return total / active_rms(total)


def _span_rms(x, spans):
    return float(np.sqrt((np.concatenate([x[int(a * RATE): int(b * RATE)] for a, b in spans]) ** 2).mean()))


# --- main --------------------------------------------------------------------------------------------

def build(out, quick=False, jobs=2, log=None):
    """Writes the set into out and returns the manifest."""
    log = log or (lambda msg: print(msg, file=sys.stderr, flush=True))
    speakers = read_speakers()
    conditions = [BY_NAME[c] for c in QUICK_CONDITIONS] if quick else CONDITIONS
    synth = [s for s in speakers if s.source in SYNTH_SOURCES]
    recorded = [s for s in speakers if s.source in CLIP_SOURCES]
    if quick:  # the first speaker of each half of each recorded source
        recorded = [s for s in recorded if s == next(x for x in recorded if (x.source, x.half) == (s.source, s.half))]
    clips = {source: read_clips(source, [s.args for s in recorded if s.source == source]) for source in CLIP_SOURCES}
    plans = plan_synthetic(synth, conditions, quick) + plan_clips(recorded, conditions, clips, quick)
    plans += plan_talk(synth, quick)

    for sub in ("audio", "commands", "cache"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    files = {"commands/synthetic.txt": open(os.path.join(HERE, "commands.txt"), encoding="utf-8").read()}
    for source in CLIP_SOURCES:
        files.update(clip_command_files(source))
    for rel, text in files.items():
        with open(os.path.join(out, rel), "w", encoding="utf-8") as f:
            f.write(text)

    renderer = Renderer(out, Cache(out, speakers), Noises(out), speakers)
    log(f"devset: {len(plans)} recordings into {out}")
    done = [0]

    def one(plan):
        entry = renderer.render(plan)
        done[0] += 1
        if done[0] % 50 == 0:
            log(f"  {done[0]}/{len(plans)}")
        return entry

    with ThreadPoolExecutor(jobs) as pool:
        recordings = list(pool.map(one, plans))

    floor = Noises(out)
    write_wav(os.path.join(out, "audio", "silence.wav"),
              floor.get("pink", 120 * RATE, _rng("silence")) * _level(FLOOR_DBFS))
    write_wav(os.path.join(out, "audio", "short.wav"), floor.get("pink", RATE, _rng("short")) * _level(FLOOR_DBFS))
    manifest = {"rate": RATE, "quick": quick, "conditions": [dataclasses.asdict(c) for c in conditions],
                "silence": "audio/silence.wav", "short": "audio/short.wav", "recordings": recordings}
    with open(os.path.join(out, "manifest.json.tmp"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)
        f.write("\n")
    os.replace(os.path.join(out, "manifest.json.tmp"), os.path.join(out, "manifest.json"))
    log(totals(manifest))
    return manifest


@dataclasses.dataclass
class SpokenItem:
    kind: str
    text: str
    phrase: str
    start: float
    end: float


@dataclasses.dataclass
class Recording:
    name: str
    wav: str  # absolute paths
    commands: str
    source: str
    voice: str
    condition: str
    part: str
    half: str
    duration: float
    items: list


def load(manifest_path):
    """The recordings of a manifest, with absolute paths."""
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    base = os.path.dirname(os.path.abspath(manifest_path))
    recs = []
    for r in manifest["recordings"]:
        fields = {k: r[k] for k in ("name", "source", "voice", "condition", "part", "half", "duration")}
        recs.append(Recording(wav=os.path.join(base, r["wav"]), commands=os.path.join(base, r["commands"]),
                              items=[SpokenItem(**it) for it in r["items"]], **fields))
    return manifest, recs


def totals(manifest):
    """Minutes of audio per source and condition, and what decoding them costs."""
    recs = manifest["recordings"]
    sources = sorted({r["source"] for r in recs})
    conds = [c["name"] for c in manifest["conditions"]]
    rows = [["condition"] + sources + ["all", "commands"]]
    for c in conds + ["(talk)", "total"]:
        pick = [r for r in recs if (c == "total" or (r["part"] == "talk") == (c == "(talk)")
                                    and (c == "(talk)" or r["condition"] == c))]
        mins = [sum(r["duration"] for r in pick if r["source"] == s) / 60 for s in sources]
        ncmd = sum(1 for r in pick for it in r["items"] if it["kind"] == "command")
        rows.append([c] + [f"{m:.1f}" for m in mins] + [f"{sum(mins):.1f}", str(ncmd)])
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    text = "\n".join("  ".join(c.rjust(w) if i else c.ljust(w) for i, (c, w) in enumerate(zip(r, widths)))
                     for r in rows)
    seconds = sum(r["duration"] for r in recs)
    cpu = seconds * CPU_PER_AUDIO_SECOND
    return (f"minutes of audio per condition and source ({len(recs)} recordings):\n{text}\n"
            f"decoding it with orvane-hear: about {cpu / 60:.0f} CPU minutes, {cpu / 120:.0f} minutes on two cores")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True, help="directory for the audio, command files and manifest.json")
    ap.add_argument("--quick", action="store_true", help="a small subset: a few speakers and conditions")
    ap.add_argument("--jobs", type=int, default=2)
    args = ap.parse_args()
    build(args.out, args.quick, args.jobs)


if __name__ == "__main__":
    main()
