#!/usr/bin/python3
"""Chooses a cascade's gate on the calibration half: which of the first model's hearings the second model
hears again. The dump must come from the cascade with its gate wide open (every utterance heard by both
models), so that the replay can close it anywhere:

    bench/evidence.py --manifest DIR/manifest.json --hear build/tools/orvane-hear --model base.en+small.en \\
        --set whisper_cascade.most_spelling_distance=1 --set whisper_cascade.least_margin=-1000 \\
        --set whisper_cascade.most_no_speech=1 > open.tsv
    bench/gate.py open.tsv --model base.en+small.en [--hear build/tools/orvane-hear] [--most-lost 0.5]

For every pair of the gate's limits on a grid (whisper_cascade.most_spelling_distance and
whisper_cascade.least_margin) the cascade's replay decides every utterance at the program's setting and
says where the gate opened. Prints, per pair, the calibration half's commands heard, sound-alikes and
ordinary other speech accepted (all but the talker, per item as bench/models.py counts) and the share of
hearings the second model makes on talk and on command-dense recordings; chooses the pair with the fewest
second hearings on the calibration half whose commands heard fall at most --most-lost points below the
open gate's; and prints that pair's figures held out.
"""

import argparse
import collections
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import models  # noqa: E402
import replay  # noqa: E402

SPELLING = [0.5, 0.6, 0.7, 0.8, 0.9, 1.0]
MARGIN = [-5, -10, -15, -20, -30, -1000]


def gate_sets(spelling, margin):
    return [f"whisper_cascade.most_spelling_distance={spelling}", f"whisper_cascade.least_margin={margin}"]


def judged(hear, path, rows, model, spelling, margin):
    """The figures of one gate: per half, the tally at the program's setting and the share of hearings heard
    twice on talk and on phrases."""
    decided = replay.verdicts(hear, path, rows, None, gate_sets(spelling, margin), model)
    accepted = {id(r) for r, v in decided if v.decision == "accept"}
    out = {}
    for half in ("calibration", "report"):
        mine = [r for r in rows if r["half"] == half and r["condition"] != "talker10"]
        twice, hearings = collections.Counter(), collections.Counter()
        for r, v in decided:
            if r["half"] == half:
                hearings[r["part"]] += 1
                twice[r["part"]] += v.fields["gate"] == "open"
        out[half] = (models.tally(mine, accepted), {p: models.pct(twice[p], hearings[p]) for p in hearings},
                     sum(twice.values()))
    return out


def cells(figures):
    t, share, _ = figures
    return (f"{models.pct(t['heard'], t['commands']):.1f} / {models.share(t, 'sound-alikes')} / "
            f"{models.share(t, 'ordinary')} | {share.get('talk', 0):.0f} / {share.get('phrases', 0):.0f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dump")
    ap.add_argument("--model", required=True, help="the cascade the dump was made with")
    ap.add_argument("--hear", default=os.path.join(replay.REPO, "build", "tools", "orvane-hear"))
    ap.add_argument("--most-lost", type=float, default=0.5, help="points of commands heard the gate may lose")
    args = ap.parse_args()
    rows = replay.read(args.dump)
    grid = {(s, m): judged(args.hear, args.dump, rows, args.model, s, m) for s in SPELLING for m in MARGIN}
    print("Calibration half, all but the talker, at the program's setting: commands heard / sound-alikes / "
          "ordinary other speech accepted, % | hearings the second model makes, % of talk's / of "
          "command-dense recordings'\n")
    print("| most spelling distance | least margin | calibration | heard twice | held out | heard twice |\n"
          "|---:|---:|---|---|---|---|")
    for (s, m), figures in grid.items():
        print(f"| {s} | {m} | {cells(figures['calibration'])} | {cells(figures['report'])} |")
    t_open = grid[(max(SPELLING), min(MARGIN))]["calibration"][0]
    floor = models.pct(t_open["heard"], t_open["commands"]) - args.most_lost
    fit = [(figures["calibration"][2], key) for key, figures in grid.items()
           if models.pct(figures["calibration"][0]["heard"], figures["calibration"][0]["commands"]) >= floor]
    _, (s, m) = min(fit)
    print(f"\nchosen on the calibration half (at most {args.most_lost} points below the open gate's commands): "
          f"most spelling distance {s}, least margin {m}")
    print(f"held out: {cells(grid[(s, m)]['report'])}")


if __name__ == "__main__":
    main()
