#!/usr/bin/python3
"""Measures PocketSphinx's and the speech embedding's opinions together: a small logistic model fitted on the
calibration half only, reported on the held-out half.

    bench/evidence.py --manifest DIR/manifest.json --hear build/tools/orvane-hear \\
        --embedding-models build/data/models > evidence.tsv
    bench/fuse.py evidence.tsv [--hear build/tools/orvane-hear] [--setting 99] [--save weights.json]

Every traced utterance whose search found a command is a candidate: it is right when that command is the one
said. Three ways of deciding are compared, per condition and per source of the held-out half, by commands
heard and other phrases accepted (counted per item as bench/replay.py counts them):
  (a) PocketSphinx alone as the program decides (the verifier at the setting, by `orvane-hear --replay`);
  (b) the embedding alone: its best command, accepted when its score is under a threshold;
  (c) both: PocketSphinx's command, accepted when the model's probability is over a threshold, the model
      fitted on the verifier's confidence, the evidence cells and the embedding's cells.
The thresholds of (b) and (c) are set on the calibration half for the other-phrase rate (a) has there (all
but the background talker); one more line sets them on the held-out half for (a)'s rate there, which is
optimistic but compares the three at the same rate. Then each calibration voice is left out in turn: the model and its threshold
come from the other calibration voices, and (a) and (c) are compared on the voice left out.
--save writes the model fitted on the whole calibration half, with its threshold, as JSON.
"""

import argparse
import json
import math
import os
import subprocess
import sys

import numpy as np
from sklearn.linear_model import LogisticRegression
from sklearn.preprocessing import StandardScaler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hear_trace  # noqa: E402
import replay  # noqa: E402

# The trace's evidence cells the model reads (their meaning: UtteranceEvidence in speech/decision), and the
# embedding's (CommandOpinion in speech/embedding).
EVIDENCE = ["margin", "worst", "span", "outside", "inside", "near", "spread", "snr", "words", "phones",
            "speech", "pause"]
EMBEDDING = ["emb_chosen", "emb_score", "emb_gap"]
FEATURES = ["confidence"] + EVIDENCE + EMBEDDING + ["emb_agrees", "emb_behind"]
GRID = 400  # thresholds tried when an operating point is looked for


def number(text):
    try:
        value = float(text)
    except (TypeError, ValueError):
        return 0.0
    return value if math.isfinite(value) else 0.0


def features(row):
    """The model's inputs for one candidate row (its replayed confidence in row["confidence"])."""
    values = [number(row["confidence"])] + [number(row.get(k)) for k in EVIDENCE + EMBEDDING]
    chosen = number(row.get("emb_chosen"))
    agrees = hear_trace.words(row.get("emb_best", "")) == hear_trace.heard(row)
    # How far the search's command lies behind the embedding's best: 0 when they agree.
    return values + [1.0 if agrees else 0.0, chosen - number(row.get("emb_score"))]


def candidate(row):
    return row["decision"] != "none" and bool(hear_trace.heard(row))


def right(row):
    return row["truth_kind"] == "command" and row["correct"] == "1"


def embedding_view(row):
    """The row as the embedding alone would decide it: its best command, right when it is the one said."""
    view = dict(row)
    best = hear_trace.words(row.get("emb_best", ""))
    view["correct"] = "1" if row["truth_kind"] == "command" and best == hear_trace.words(row["truth_phrase"]) else "0"
    return view


def others_rate(rows, accepts):
    t = replay.tally([r for r in rows if r["condition"] not in replay.APART], accepts)
    return t["accepted"] / t["oog"] if t["oog"] else 0.0


def threshold_for(rows, value, target, below):
    """The most permissive threshold on `value` (a dict row id -> value; accepted below it when `below`,
    else above it) whose other-phrase rate on `rows` stays at or under `target`."""
    values = sorted(value.values())
    if not values:
        return math.inf if not below else -math.inf
    grid = sorted(set(np.quantile(values, np.linspace(0, 1, GRID)).tolist()))
    best = -math.inf if below else math.inf
    for t in grid:
        accepts = (lambda r, t=t: id(r) in value and value[id(r)] < t) if below else \
                  (lambda r, t=t: id(r) in value and value[id(r)] > t)
        if others_rate(rows, accepts) <= target:
            best = max(best, t) if below else min(best, t)
    return best


def fit(rows):
    """A logistic model (standardized inputs) of whether a candidate is right."""
    cand = [r for r in rows if candidate(r)]
    x = np.array([features(r) for r in cand])
    y = np.array([right(r) for r in cand])
    scaler = StandardScaler().fit(x)
    model = LogisticRegression(C=1.0, max_iter=2000).fit(scaler.transform(x), y)
    return scaler, model


def probabilities(scaler, model, rows):
    cand = [r for r in rows if candidate(r)]
    if not cand:
        return {}
    p = model.predict_proba(scaler.transform(np.array([features(r) for r in cand])))[:, 1]
    return {id(r): float(v) for r, v in zip(cand, p)}


class Decisions:
    """The three ways of deciding, their thresholds set on `calibration` rows, applied to any rows."""

    def __init__(self, calibration, pocketsphinx):
        self.pocketsphinx = pocketsphinx  # row id -> accepted by the verifier
        ps = self.ps_accepts
        self.target = others_rate(calibration, ps)
        self.scaler, self.model = fit(calibration)
        self.prob_threshold = threshold_for(calibration, probabilities(self.scaler, self.model, calibration),
                                            self.target, below=False)
        views = [embedding_view(r) for r in calibration]
        self.emb_threshold = threshold_for(views, self.emb_scores(views), self.target, below=True)

    def ps_accepts(self, row):
        return self.pocketsphinx.get(id(row), False)

    @staticmethod
    def emb_scores(rows):
        return {id(r): number(r["emb_score"]) for r in rows if r["decision"] != "none" and r.get("emb_best")}

    def tallies(self, rows):
        """(a), (b) and (c)'s tallies on rows."""
        views = [embedding_view(r) for r in rows]
        emb = self.emb_scores(views)
        prob = probabilities(self.scaler, self.model, rows)
        return (replay.tally(rows, self.ps_accepts),
                replay.tally(views, lambda r: id(r) in emb and emb[id(r)] < self.emb_threshold),
                replay.tally(rows, lambda r: id(r) in prob and prob[id(r)] > self.prob_threshold))


def pct(a, b):
    return f"{100.0 * a / b:5.1f}" if b else "    -"


def table_line(name, tallies):
    t0 = tallies[0]
    cells = " | ".join(f"{pct(t['heard'], t['commands'])} | {pct(t['accepted'], t['oog'])}" for t in tallies)
    return f"| {name} | {t0['commands']} / {t0['oog']} | {cells} |"


def report(decisions, held_out):
    print("| held out | commands / other phrases | (a) heard % | (a) others % | (b) heard % | (b) others % "
          "| (c) heard % | (c) others % |")
    print("|---|---|---|---|---|---|---|---|")
    print(table_line("all but talker", decisions.tallies(
        [r for r in held_out if r["condition"] not in replay.APART])))
    for key in ("condition", "source"):
        for value in sorted({r[key] for r in held_out}):
            mine = [r for r in held_out if r[key] == value and (key == "condition" or r["condition"] not in replay.APART)]
            print(table_line(f"{key} {value}", decisions.tallies(mine)))


def at_matched_rate(decisions, held_out):
    """(b) and (c) with their thresholds set on the held-out half itself for (a)'s other-phrase rate there:
    optimistic, it says whether the opinions complement each other, not what a fitted operating point gives."""
    mine = [r for r in held_out if r["condition"] not in replay.APART]
    target = others_rate(mine, decisions.ps_accepts)
    views = [embedding_view(r) for r in mine]
    emb = decisions.emb_scores(views)
    emb_t = threshold_for(views, emb, target, below=True)
    prob = probabilities(decisions.scaler, decisions.model, mine)
    prob_t = threshold_for(mine, prob, target, below=False)
    tallies = (replay.tally(mine, decisions.ps_accepts),
               replay.tally(views, lambda r: id(r) in emb and emb[id(r)] < emb_t),
               replay.tally(mine, lambda r: id(r) in prob and prob[id(r)] > prob_t))
    print(table_line("all but talker, thresholds set held out", tallies))


def leave_one_voice_out(calibration, pocketsphinx):
    print("\nleave one calibration voice out (fitted and set on the others, all but talker):")
    print("| voice left out | commands / other phrases | (a) heard % | (a) others % | (c) heard % | (c) others % |")
    print("|---|---|---|---|---|---|")
    gains = []
    for voice in sorted({(r["source"], r["voice"]) for r in calibration}):
        rest = [r for r in calibration if (r["source"], r["voice"]) != voice]
        mine = [r for r in calibration if (r["source"], r["voice"]) == voice and r["condition"] not in replay.APART]
        if not any(candidate(r) and right(r) for r in rest) or not mine:
            continue
        a, _, c = Decisions(rest, pocketsphinx).tallies(mine)
        print(table_line(f"{voice[0]} {voice[1]}", (a, c)))
        if a["commands"]:
            gains.append(100.0 * (c["heard"] - a["heard"]) / a["commands"])
    if gains:
        print(f"gain in commands heard, (c) less (a), over the voices: min {min(gains):+.1f}, "
              f"median {float(np.median(gains)):+.1f}, max {max(gains):+.1f} points")


def save(path, decisions, setting, evidence_paths):
    model = {
        "what": "logistic model of whether PocketSphinx's command is the one said (bench/fuse.py)",
        "command": "bench/fuse.py " + " ".join(evidence_paths) + f" --setting {setting}",
        "commit": subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                                 cwd=replay.REPO).stdout.strip(),
        "features": FEATURES,
        "mean": decisions.scaler.mean_.tolist(),
        "scale": decisions.scaler.scale_.tolist(),
        "weights": decisions.model.coef_[0].tolist(),
        "intercept": float(decisions.model.intercept_[0]),
        "threshold": decisions.prob_threshold,
        "other_phrase_rate": decisions.target,
    }
    with open(path, "w", encoding="utf-8") as f:
        json.dump(model, f, indent=1)
        f.write("\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("evidence", nargs="+", help="bench/evidence.py output with the embedding's cells")
    ap.add_argument("--hear", default=os.path.join(replay.REPO, "build", "tools", "orvane-hear"))
    ap.add_argument("--setting", type=int, default=99, choices=range(0, 101), metavar="0-100")
    ap.add_argument("--save", help="write the model fitted on the calibration half here (JSON)")
    args = ap.parse_args()
    rows, pocketsphinx = [], {}
    for path in args.evidence:
        mine, verdicts = replay.replayed(args.hear, path, args.setting)
        for row, verdict in verdicts:
            row["confidence"] = verdict.fields["confidence"]
            pocketsphinx[id(row)] = verdict.decision == "accept"
        rows += mine
    if not any("emb_score" in r for r in rows):
        sys.exit(f"{', '.join(args.evidence)}: no embedding cells (make it with evidence.py --embedding-models)")
    calibration = [r for r in rows if r["half"] == "calibration"]
    held_out = [r for r in rows if r["half"] == "report"]
    decisions = Decisions(calibration, pocketsphinx)
    print(f"setting {args.setting}; calibration: (a) accepts {100 * decisions.target:.1f} % of other phrases; "
          f"(b) threshold {decisions.emb_threshold:.3f}, (c) probability threshold {decisions.prob_threshold:.3f}\n")
    report(decisions, held_out)
    at_matched_rate(decisions, held_out)
    leave_one_voice_out(calibration, pocketsphinx)
    print("\n(c)'s weights on standardized inputs: " +
          ", ".join(f"{f} {w:+.2f}" for f, w in zip(FEATURES, decisions.model.coef_[0])))
    if args.save:
        save(args.save, decisions, args.setting, args.evidence)


if __name__ == "__main__":
    main()
