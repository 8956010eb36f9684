"""The development set's plan: its conditions, its speakers, the tables in bench/phrases, and the recordings
as lists of items said (who says what where), made from fixed seeds. The sources fill it in:
devset_synth.py for the speech synthesizers, devset_clips.py for the recorded voices."""

import dataclasses
import hashlib
import os
import random
import re

HERE = os.path.dirname(os.path.abspath(__file__))
PHRASES = os.path.join(HERE, "phrases")
SEED = 20261212

# A quiet room through a decent microphone under every recording but the raw ones; speech is brought to
# a common level (RMS over its active frames), and the quiet speaker sits 30 dB under it.
FLOOR_DBFS = -65.0
SPEECH_DBFS = -22.0
QUIET_DB = -30.0
WORD_PAUSE = (0.2, 0.6)  # between the words of a command in the "pauses" condition
# Between single-word clips joined into one phrase outside the pauses condition: trimmed clips laid end to
# end would run the words into each other, a real pause would be the pauses condition.
WORD_JOIN = 0.05
TEMPO = {"fast": 1.25, "slow": 0.8}
SYNTH_SOURCES = ("espeak", "flite", "festival", "piper")
CLIP_SOURCES = ("cartoon", "klettres", "asterisk")
SOURCES = SYNTH_SOURCES + CLIP_SOURCES
# Synthesizers the recognizer is never tuned on: all their voices are held out.
HELD_OUT_SYNTHS = ("flite", "festival")
# The neural voices the recognizer may be tuned on; every other one is held out, a voice the project
# does not have.
PIPER_CALIBRATION_VOICES = ("en_US-ljspeech-medium", "en_US-john-medium")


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
    source: str  # one of SOURCES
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


def table(name, columns):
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


def phrase_lines(name):
    with open(os.path.join(PHRASES, name), encoding="utf-8") as f:
        return [l.strip() for l in f if l.strip() and not l.startswith("#")]


def read_speakers():
    out = []
    for name, source, args, half in table("speakers.txt", 4):
        if source not in SOURCES or half not in ("calibration", "report"):
            raise SystemExit(f"speakers.txt: bad source or half for {name}")
        if source in HELD_OUT_SYNTHS and half != "report":
            raise SystemExit(f"speakers.txt: {name}: the other synthesizers are held out (half report)")
        if source == "piper" and half != "report" and args not in PIPER_CALIBRATION_VOICES:
            raise SystemExit(f"speakers.txt: {name}: only {', '.join(PIPER_CALIBRATION_VOICES)} may calibrate")
        out.append(Speaker(name, source, args, half))
    return out


def read_commands(path):
    with open(path, encoding="utf-8") as f:
        return [l[len("<Start>="):] for l in f.read().splitlines() if l.startswith("<Start>=")]


def read_oog(half):
    return [("oog:" + kind, text) for kind, text in table(f"out_of_grammar_{half}.txt", 2)]


def read_talk(half):
    paragraphs = phrase_lines("talk.txt")
    mid = len(paragraphs) // 2
    return paragraphs[:mid] if half == "calibration" else paragraphs[mid:]


def command_file(commands):
    return "[Grammar]\nlangid=1033\ntype=cfg\n\n[<Start>]\n" + "".join(f"<Start>={c}\n" for c in commands)


def seeded_rng(name, salt=""):
    return random.Random(int(hashlib.sha1(f"{SEED}|{name}|{salt}".encode()).hexdigest()[:15], 16))


def spoken_words(text):
    return re.findall(r"[a-z']+", text.lower())


def rotate(xs, start, n):
    return [xs[(start + i) % len(xs)] for i in range(min(n, len(xs)))]


def finish_plan(s, cond, part, commands, items, warmup, shuffle=True, tag=""):
    name = f"{s.source}.{s.name}.{cond.name}{tag}.{part}"
    if shuffle:
        seeded_rng(name, "order").shuffle(items)
    return Plan(name, s, cond, part, commands, [warmup] + items)
