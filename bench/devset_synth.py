"""The synthetic speakers (espeak-ng, flite, festival and piper's neural voices): how each says a text, and
what they say in every condition: the commands of bench/commands.txt, out-of-grammar phrases of their half
and continuous talk."""

import math
import os

import devset_piper
from devset_audio import run_tool
from devset_plan import (BY_NAME, HERE, TALK_CONDITIONS, WORD_PAUSE, Item, finish_plan, phrase_lines,
                         read_commands, read_oog, read_talk, rotate, seeded_rng, spoken_words)

# Per condition, how many synthetic speakers of each source say their phrases, and how many items
# each recording has; chosen so that the whole set decodes in about 20 minutes on two cores.
PER_CONDITION = {"espeak": 4, "flite": 3, "festival": 1, "piper": 2}  # espeak, piper: per half
SYNTH_OOG_PER_RECORDING = 6


def clip_key(s, text, tempo):
    """Everything that makes speaker s's clip of text at the tempo."""
    key = f"{s.source}|{s.args}|{tempo}|{text}"
    return key + "|" + devset_piper.clip_key(s.args, text, tempo) if s.source == "piper" else key


def speak(s, text, tempo, tmp, piper):
    """Has speaker s say text at the tempo into a WAV file in the folder tmp, at the synthesizer's own rate
    (piper: a devset_piper.Piper); returns its path."""
    raw = os.path.join(tmp, "raw.wav")
    if s.source == "piper":
        piper.speak(s.args, text, tempo, raw)
    elif s.source == "espeak":
        voice, rate, pitch = _espeak_args(s)
        run_tool(["espeak-ng", "-v", voice, "-s", str(round(rate * tempo)), "-p", str(pitch), "-w", raw, text])
    elif s.source == "flite":
        run_tool(["flite", "-voice", s.args, "--setf", f"duration_stretch={1 / tempo:.3f}", "-t", text, "-o", raw])
    else:
        txt = os.path.join(tmp, "text.txt")
        with open(txt, "w", encoding="utf-8") as f:
            f.write(text + "\n")
        run_tool(["text2wave", "-eval", f"({s.args})", "-eval",
                  f"(Parameter.set 'Duration_Stretch {1 / tempo:.3f})", txt, "-o", raw])
    return raw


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


def plan_synthetic(speakers, conditions, quick):
    commands = read_commands(os.path.join(HERE, "commands.txt"))
    warmup = phrase_lines("warmup.txt")[0]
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
                chosen += rotate(members, step * k, n)
        for s in chosen:
            si = speakers.index(s)
            oog = read_oog(s.half)
            items = []
            for c in commands:
                words = spoken_words(c)
                if cond.pauses and len(words) > 1:
                    pr = seeded_rng(f"{s.name}.{cond.name}.{c}", "pauses")
                    items.append(Item("command", " ".join(words), c, [("synth", s.name, w, cond.tempo) for w in words],
                                      [round(pr.uniform(*WORD_PAUSE), 3) for _ in words[1:]]))
                else:
                    items.append(Item("command", c.lower(), c, [("synth", s.name, c.lower(), cond.tempo)], []))
            for kind, text in rotate(oog, SYNTH_OOG_PER_RECORDING * k + 5 * si, SYNTH_OOG_PER_RECORDING):
                items.append(Item(kind, text, "", [("synth", s.name, text, cond.tempo)], []))
            plans.append(finish_plan(s, cond, "phrases", "commands/synthetic.txt", items,
                                 Item("warmup", warmup, "", [("synth", s.name, warmup, cond.tempo)], [])))
    return plans


def plan_talk(speakers, quick):
    warmup = phrase_lines("warmup.txt")[0]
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
                plans.append(finish_plan(s, BY_NAME[cname], "talk", "commands/synthetic.txt",
                                     [Item("talk", text, "", [("synth", s.name, text, 1.0)], [])],
                                     Item("warmup", warmup, "", [("synth", s.name, warmup, 1.0)], []),
                                     shuffle=False))
    return plans
