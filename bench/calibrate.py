#!/usr/bin/python3
"""Calibrates the neural ear's decision on the calibration half of an evidence dump and judges it on the
held-out half: for every pair of limits on a grid (how many nats a step below 100 a command may fall short
of Whisper's own transcript, and how far that transcript may be spelt from it), orvane-hear --replay decides
every utterance again at the program's setting, so the rules stay the C++ code's own.

    bench/evidence.py --manifest DIR/manifest.json --from-traces OUT/trace > evidence.tsv
    bench/calibrate.py evidence.tsv [--hear build/tools/orvane-hear] [--most-accepted 3]

It prints the grid on the calibration half (all but the background talker), the pair that hears most
commands there with at most --most-accepted % of out-of-grammar phrases accepted, that pair's figures held
out, and leave one voice out: for each calibration voice, the pair chosen on the other calibration voices,
judged on that voice alone, and the spread of those figures.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import replay  # noqa: E402

NATS_PER_STEP = (0.5, 1.0, 1.5, 2.0, 2.5, 3.0)
SPELLING = (0.3, 0.4, 0.5, 0.6)


def sets(nats, spelling):
    return [f"whisper_decision.nats_per_step={nats}", f"whisper_decision.most_spelling_distance={spelling}"]


def accepted_rows(hear, paths, nats, spelling):
    rows, accepted = [], set()
    for path in paths:
        mine, decided = replay.replayed(hear, path, None, sets(nats, spelling))
        rows += mine
        accepted |= {id(r) for r, v in decided if v.decision == "accept"}
    return rows, accepted


def figures(rows, accepted):
    t = replay.tally([r for r in rows if r["condition"] not in replay.APART], lambda r: id(r) in accepted)
    heard = 100.0 * t["heard"] / t["commands"] if t["commands"] else float("nan")
    taken = 100.0 * t["accepted"] / t["oog"] if t["oog"] else 0.0
    return heard, taken


def choose(grid, pick, most_accepted):
    """The grid point that hears most of the rows `pick` chooses, within the limit on accepted phrases."""
    best = None
    for point, (rows, accepted) in grid.items():
        heard, taken = figures([r for r in rows if pick(r)], accepted)
        if taken <= most_accepted and (best is None or heard > best[1]):
            best = (point, heard, taken)
    return best


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("evidence", nargs="+")
    ap.add_argument("--hear", default=os.path.join(replay.REPO, "build", "tools", "orvane-hear"))
    ap.add_argument("--most-accepted", type=float, default=3.0, help="out-of-grammar phrases accepted, %")
    args = ap.parse_args()
    grid = {(n, s): accepted_rows(args.hear, args.evidence, n, s) for n in NATS_PER_STEP for s in SPELLING}
    calibration = lambda r: r["half"] == "calibration"  # noqa: E731
    print("calibration half, all but the talker: commands heard % / out-of-grammar accepted %")
    print("nats/step " + "".join(f"  spelling {s:<4}  " for s in SPELLING))
    for n in NATS_PER_STEP:
        cells = [figures([r for r in grid[(n, s)][0] if calibration(r)], grid[(n, s)][1]) for s in SPELLING]
        print(f"{n:<9} " + "".join(f"  {h:5.1f} / {t:4.1f}    " for h, t in cells))
    chosen = choose(grid, calibration, args.most_accepted)
    if not chosen:
        sys.exit(f"no pair accepts at most {args.most_accepted} % on the calibration half")
    (n, s), heard, taken = chosen
    rows, accepted = grid[(n, s)]
    held = figures([r for r in rows if r["half"] == "report"], accepted)
    print(f"\nchosen on calibration: nats_per_step={n} most_spelling_distance={s}: {heard:.1f} / {taken:.1f}; "
          f"held out {held[0]:.1f} / {held[1]:.1f}")
    print("\nleave one voice out (chosen on the other calibration voices, judged on the one left out):")
    voices = sorted({r["voice"] for r in rows if calibration(r)})
    spread = []
    for voice in voices:
        others = choose(grid, lambda r: calibration(r) and r["voice"] != voice, args.most_accepted)
        if not others:
            continue
        (n, s), _, _ = others
        mine = [r for r in grid[(n, s)][0] if calibration(r) and r["voice"] == voice]
        h, t = figures(mine, grid[(n, s)][1])
        spread.append((h, t))
        print(f"  {voice:28s} nats_per_step={n} spelling={s}: {h:5.1f} / {t:4.1f}")
    if spread:
        heards = sorted(h for h, _ in spread if h == h)
        takens = sorted(t for _, t in spread)
        print(f"  spread: commands heard {heards[0]:.1f} to {heards[-1]:.1f} %, "
              f"out-of-grammar accepted {takens[0]:.1f} to {takens[-1]:.1f} %")


if __name__ == "__main__":
    main()
