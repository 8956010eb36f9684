"""The recorded voices: klettres-data's letters and words, asterisk-core-sounds-en-wav's telephone prompts
(commands of their own command groups and out-of-grammar speech) and hedgewars-data's cartoon voice
packs (out-of-grammar speech only), each read from its package through bench/phrases/<source>.txt."""

import dataclasses
import hashlib
import os

from devset_plan import (WORD_JOIN, WORD_PAUSE, Item, command_file, finish_plan, seeded_rng, spoken_words,
                         table)

HEDGEWARS = "/usr/share/games/hedgewars/Data/Sounds/voices"
KLETTRES = "/usr/share/klettres"
ASTERISK = "/usr/share/asterisk/sounds"
CLIP_COMMANDS_PER_RECORDING = 6
CLIP_OOG_PER_RECORDING = 4  # plus one non-speech sound
# Recordings per speaker and condition, each with another command group: the natural voices are only
# three speakers, who therefore say every group in every condition; the cartoon source (eleven packs,
# words unknown) says out-of-grammar speech only, once per pack and condition.
CLIP_RECORDINGS_PER_CONDITION = {"cartoon": 1, "klettres": 4, "asterisk": 4}


@dataclasses.dataclass(frozen=True)
class Clip:
    words: str
    group: str  # a command group (1, 2, ...), other (out-of-grammar speech only) or sound
    paths: tuple  # files said one after another (a phrase joined from single words has several)
    # A closer cut than TRIM_RANGE_DB (dB under the clip's loudest), for recordings with hiss.
    trim_range_db: float = None


def clip_table(source):
    """The rows of bench/phrases/<source>.txt: (clip, words, group)."""
    return table(f"{source}.txt", 3)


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
    rng = seeded_rng(f"{s.name}.{cond.name}{tag}", "clips")
    ingroup = [c for c in mine if c.group == group]
    if cond.pauses:
        # Single words, and the phrases that can be said with pauses; a phrase recorded in one piece
        # has no pauses to put in.
        ingroup = [c for c in ingroup if len(c.paths) > 1 or len(spoken_words(c.words)) == 1]
    said = rng.sample(ingroup, min(CLIP_COMMANDS_PER_RECORDING, len(ingroup)))
    if cond.pauses:
        said = [c for c in ingroup if len(c.paths) > 1] + [c for c in said if len(c.paths) == 1]
        said = said[:CLIP_COMMANDS_PER_RECORDING]
    warm, other = _other_clips(rng, [c for c in mine if c.group != group], CLIP_OOG_PER_RECORDING)

    def joins(c):
        if cond.pauses:
            pr = seeded_rng(f"{s.name}.{cond.name}{tag}.{c.words}", "pauses")
            return [round(pr.uniform(*WORD_PAUSE), 3) for _ in c.paths[1:]]
        return [WORD_JOIN] * (len(c.paths) - 1)

    def item(kind, c):
        text = f"[{c.words.lower()}]" if c.group == "sound" else c.words.lower()
        return Item(kind, text, c.words if kind == "command" else "", _clip_parts(c, cond), joins(c))

    items = [item("command", c) for c in said]
    items += [item("oog:sound" if c.group == "sound" else
                   ("oog:word" if len(spoken_words(c.words)) == 1 else "oog:phrase"), c) for c in other]
    warmup = _warmup_item(warm, cond, " ".join(c.words.lower() for c in warm))
    return finish_plan(s, cond, "phrases", f"commands/{s.source}-g{group}.txt", items, warmup, tag=tag)


def _unknown_words_recording(s, cond, mine):
    """A speaker whose words are not known says only out-of-grammar speech and sounds, heard with the
    synthetic voices' command file (commands nobody in a game would shout)."""
    rng = seeded_rng(f"{s.name}.{cond.name}", "clips")
    warm, other = _other_clips(rng, mine, CLIP_COMMANDS_PER_RECORDING + CLIP_OOG_PER_RECORDING)
    # The text names the moment of the clip, in brackets like a sound's: its words are unknown.
    items = [Item("oog:sound" if c.group == "sound" else "oog:speech", f"[{c.words.lower()}]", "",
                  _clip_parts(c, cond), [WORD_JOIN] * (len(c.paths) - 1)) for c in other]
    warmup = _warmup_item(warm, cond, " ".join(f"[{c.words.lower()}]" for c in warm))
    return finish_plan(s, cond, "phrases", "commands/synthetic.txt", items, warmup)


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


def clip_command_files(source):
    out = {}
    rows = clip_table(source)
    for group in sorted({g for _, _, g in rows if g.isdigit()}, key=int):
        # A phrase two speakers say is one command.
        phrases = list(dict.fromkeys(words for _, words, g in rows if g == group))
        # EXIT is in every real command file: it is what a false accept must never be.
        out[f"commands/{source}-g{group}.txt"] = command_file(phrases + ["EXIT"])
    return out
