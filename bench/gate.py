#!/usr/bin/python3
"""Chooses a cascade's gate on the calibration half: which of the first model's hearings the second model
hears again. The dump must come from the cascade with its gate wide open (every utterance heard by both
models), so that the replay can close it anywhere:

    bench/evidence.py --manifest DIR/manifest.json --hear build/tools/orvane-hear --model base.en+small.en \\
        --set whisper_cascade.first_stands_from=101 --set whisper_cascade.most_spelling_distance=1 \\
        --set whisper_cascade.least_margin=-1000 \\
        --set whisper_cascade.most_no_speech=1 --set whisper_cascade.most_tokens=1000 > open.tsv
    bench/gate.py open.tsv --model base.en+small.en [--hear build/tools/orvane-hear] [--most-lost 1.5]

For every gate on a grid of its limits (whisper_cascade.most_spelling_distance, least_margin and
most_tokens) the cascade's replay decides every utterance at the program's setting and says where the gate
opened. Prints, per gate, the calibration half's commands heard, sound-alikes and ordinary other speech
accepted (all but the talker, per item as bench/models.py counts) and the share of hearings the second
model makes on talk and on command-dense recordings, and the same held out; chooses the gate whose second
model hears the least of the calibration half's command-dense recordings (where most hearings are, and the
CPU budget is tightest), then of its talk, among those whose commands heard fall at most --most-lost points
below the open gate's; and prints its figures held out.
"""

import argparse
import collections
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import models  # noqa: E402
import replay  # noqa: E402

SPELLING = [0.6, 0.7, 0.8, 0.9, 1.0]
MARGIN = [-5, -10, -15, -20, -1000]
TOKENS = [3, 4, 6, 9, 1000]
LIMITS = ("most_spelling_distance", "least_margin", "most_tokens")


def judged(hear, path, rows, model, gate):
    """The figures of one gate: per half, the tally at the program's setting and the share of hearings heard
    twice on talk and on phrases."""
    sets = [f"whisper_cascade.{name}={value}" for name, value in zip(LIMITS, gate)]
    decided = replay.verdicts(hear, path, rows, None, sets, model)
    accepted = {id(r) for r, v in decided if v.decision == "accept"}
    out = {}
    for half in ("calibration", "report"):
        mine = [r for r in rows if r["half"] == half and r["condition"] != "talker10"]
        twice, hearings = collections.Counter(), collections.Counter()
        for r, v in decided:
            if r["half"] == half:
                hearings[r["part"]] += 1
                twice[r["part"]] += v.fields["gate"] == "open"
        out[half] = (models.tally(mine, accepted), {p: models.pct(twice[p], hearings[p]) for p in hearings})
    return out


def cells(figures):
    t, share = figures
    return (f"{models.pct(t['heard'], t['commands']):.1f} / {models.share(t, 'sound-alikes')} / "
            f"{models.share(t, 'ordinary')} | {share.get('talk', 0):.0f} / {share.get('phrases', 0):.0f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dump")
    ap.add_argument("--model", required=True, help="the cascade the dump was made with")
    ap.add_argument("--hear", default=os.path.join(replay.REPO, "build", "tools", "orvane-hear"))
    ap.add_argument("--most-lost", type=float, default=1.5, help="points of commands heard the gate may lose")
    args = ap.parse_args()
    rows = replay.read(args.dump)
    grid = {(s, m, t): judged(args.hear, args.dump, rows, args.model, (s, m, t))
            for s in SPELLING for m in MARGIN for t in TOKENS}
    print("Calibration half, all but the talker, at the program's setting: commands heard / sound-alikes / "
          "ordinary other speech accepted, % | hearings the second model makes, % of talk's / of "
          "command-dense recordings'\n")
    print("| most spelling distance | least margin | most tokens | calibration | heard twice | held out | "
          "heard twice |\n|---:|---:|---:|---|---|---|---|")
    for (s, m, t), figures in grid.items():
        print(f"| {s} | {m} | {t} | {cells(figures['calibration'])} | {cells(figures['report'])} |")
    t_open = grid[(max(SPELLING), min(MARGIN), max(TOKENS))]["calibration"][0]
    floor = models.pct(t_open["heard"], t_open["commands"]) - args.most_lost
    fit = [((share.get("phrases", 0), share.get("talk", 0), -gate[0], gate[1], -gate[2]), gate)
           for gate, (t, share) in ((gate, figures["calibration"]) for gate, figures in grid.items())
           if models.pct(t["heard"], t["commands"]) >= floor]
    _, gate = min(fit)  # on a tie, the looser limits: fewer that matter
    print(f"\nchosen on the calibration half (at most {args.most_lost} points below the open gate's commands): "
          + ", ".join(f"{name} {value}" for name, value in zip(LIMITS, gate)))
    print(f"held out: {cells(grid[gate]['report'])}")


if __name__ == "__main__":
    main()
