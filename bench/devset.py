#!/usr/bin/python3
"""Writes the development set: recordings of commands, out-of-grammar speech and everyday talk, from
natural human speakers (klettres-data's letters and words, asterisk-core-sounds-en-wav's telephone
prompts), cartoon voices (hedgewars-data's voice packs, out-of-grammar only), three speech synthesizers
(espeak-ng, flite, festival) and neural voices (rhasspy/piper-voices, said by piper-tts), in clean, noisy,
reverberant, quiet, paused and fast or slow conditions.

    bench/devset.py --out DIR [--quick] [--jobs N] [--sources piper,espeak]

DIR gets audio/*.wav (16 kHz mono 16-bit), commands/*.txt (the command file each recording is decoded
with) and manifest.json, which says for every recording what was said where. Everything random comes
from fixed seeds: two runs write the same bytes. Each recording is cached under a hash of everything
that makes it (the set's modules included), so a rerun only writes what changed.

The making is in modules of their own: devset_plan.py (conditions, speakers, the phrase tables, seeds),
devset_synth.py (espeak-ng, flite, festival, and piper through devset_piper.py) and devset_clips.py
(klettres, asterisk and the cartoon voices) plan who says what where; devset_render.py mixes each recording
with devset_audio.py's tools.
"""

import argparse
import dataclasses
import json
import os
import sys
from concurrent.futures import ThreadPoolExecutor

import devset_clips
import devset_synth
from devset_audio import RATE, Noises, amplitude, write_wav
from devset_plan import (BY_NAME, CLIP_SOURCES, CONDITIONS, FLOOR_DBFS, HERE, QUICK_CONDITIONS, SOURCES,
                         SYNTH_SOURCES, read_speakers, seeded_rng)
from devset_render import Cache, Renderer

# Estimated decoding cost of orvane-hear, for the totals it prints.
CPU_PER_AUDIO_SECOND = 0.1


def plan_all(quick, sources=SOURCES):
    """The speakers, the conditions and the plan of every recording of the sources: planned with all the
    others, so that a recording is the same whichever sources are asked for."""
    unknown = set(sources) - set(SOURCES)
    if unknown:
        raise SystemExit(f"devset: no source {', '.join(sorted(unknown))} (sources: {', '.join(SOURCES)})")
    speakers = read_speakers()
    conditions = [BY_NAME[c] for c in QUICK_CONDITIONS] if quick else CONDITIONS
    synth = [s for s in speakers if s.source in SYNTH_SOURCES]
    recorded = [s for s in speakers if s.source in CLIP_SOURCES]
    if quick:  # the first speaker of each half of each recorded source
        recorded = [s for s in recorded if s == next(x for x in recorded if (x.source, x.half) == (s.source, s.half))]
    clips = {source: devset_clips.read_clips(source, [s.args for s in recorded if s.source == source])
             for source in CLIP_SOURCES}
    plans = devset_synth.plan_synthetic(synth, conditions, quick) + devset_clips.plan_clips(recorded, conditions,
                                                                                            clips, quick)
    plans += devset_synth.plan_talk(synth, quick)
    return speakers, conditions, [p for p in plans if p.speaker.source in sources]


def write_command_files(out):
    with open(os.path.join(HERE, "commands.txt"), encoding="utf-8") as f:
        files = {"commands/synthetic.txt": f.read()}
    for source in CLIP_SOURCES:
        files.update(devset_clips.clip_command_files(source))
    for rel, text in files.items():
        with open(os.path.join(out, rel), "w", encoding="utf-8") as f:
            f.write(text)


def render(out, speakers, plans, jobs, log):
    """Writes every planned recording (jobs at a time); returns their manifest entries."""
    cache = Cache(out, speakers)
    try:
        return _render_with(Renderer(out, cache, Noises(out), speakers), plans, jobs, log)
    finally:
        cache.close()


def _render_with(renderer, plans, jobs, log):
    log(f"devset: {len(plans)} recordings into {renderer.root}")
    done = [0]

    def one(plan):
        entry = renderer.render(plan)
        done[0] += 1
        if done[0] % 50 == 0:
            log(f"  {done[0]}/{len(plans)}")
        return entry

    with ThreadPoolExecutor(jobs) as pool:
        return list(pool.map(one, plans))


def write_room_floor(out):
    """The room's floor alone: two minutes (the CPU on silence) and one second (the start-up's cost)."""
    floor = Noises(out)
    for name, seconds in (("silence", 120), ("short", 1)):
        write_wav(os.path.join(out, "audio", f"{name}.wav"),
                  floor.get("pink", seconds * RATE, seeded_rng(name)) * amplitude(FLOOR_DBFS))


def write_manifest(out, quick, conditions, recordings):
    manifest = {"rate": RATE, "quick": quick, "conditions": [dataclasses.asdict(c) for c in conditions],
                "silence": "audio/silence.wav", "short": "audio/short.wav", "recordings": recordings}
    with open(os.path.join(out, "manifest.json.tmp"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)
        f.write("\n")
    os.replace(os.path.join(out, "manifest.json.tmp"), os.path.join(out, "manifest.json"))
    return manifest


def build(out, quick=False, jobs=2, log=None, sources=SOURCES):
    """Writes the set (of the sources) into out and returns the manifest."""
    log = log or (lambda msg: print(msg, file=sys.stderr, flush=True))
    speakers, conditions, plans = plan_all(quick, sources)
    for sub in ("audio", "commands", "cache"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    write_command_files(out)
    recordings = render(out, speakers, plans, jobs, log)
    write_room_floor(out)
    manifest = write_manifest(out, quick, conditions, recordings)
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
    ap.add_argument("--sources", default=",".join(SOURCES), help="only these sources (comma-separated: %(default)s)")
    args = ap.parse_args()
    build(args.out, args.quick, args.jobs, sources=args.sources.split(","))


if __name__ == "__main__":
    main()
