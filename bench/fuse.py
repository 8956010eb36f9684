#!/usr/bin/python3
"""Measures PocketSphinx's and the speech embedding's opinions together, every combination fitted or set on the
calibration half only and reported on the held-out half.

    bench/evidence.py --manifest DIR/manifest.json --hear build/tools/orvane-hear \\
        --embedding-models build/data/models > evidence.tsv
    bench/evidence.py --manifest DIR/manifest.json --stock > stock.tsv          # optional
    bench/fuse.py evidence.tsv [--stock stock.tsv] [--hear build/tools/orvane-hear] [--setting 99]
                  [--save weights.json]

Every traced utterance whose search found a command is a candidate: it is right when that command is the one
said. Four ways of deciding are compared, per condition and per source of the held-out half, by commands
heard and other phrases accepted (counted per item as bench/replay.py counts them):
  (a) PocketSphinx alone as the program decides (the verifier at the setting, by `orvane-hear --replay`);
  (b) the embedding alone: its best command, accepted when its score is under a threshold;
  (c) both: PocketSphinx's command, accepted when the model's probability is over a threshold, the model
      fitted on the verifier's confidence, the evidence cells and the embedding's cells;
  (d) a veto: the command the verifier accepts at some setting, kept only when the embedding's score for it
      (emb_chosen) is under a threshold; an utterance the embedding gave no opinion on is kept.
With --stock, the stock decoder's dump (stock-jsgf) stands beside them, as it is: it has no setting.
The thresholds of (b), (c) and (d), and (d)'s setting, are set on the calibration half for the other-phrase
rate (a) has there (all but the background talker). The operating curve then sets (a)'s setting and the
others' thresholds on the calibration half for other-phrase rates of 5 % and 10 %, so that ways that trade
commands for other phrases compare at the same rate; one more line sets them on the held-out half for
(a)'s rate there, optimistic, to say whether the opinions complement each other at all. The ceiling says
what no way of deciding from the two could exceed: the command items held out whose right command was the
search's best match, the embedding's best or either's, nothing turned down, per condition and source, with
the stock decoder's beside them (with --stock). Then each calibration voice is left out in turn: (c) and
(d) come from the other calibration voices, and (a), (c) and (d) are compared on the voice left out.
--save writes (c)'s model fitted on the whole calibration half, with its threshold, as JSON.
"""

import argparse
import dataclasses
import json
import math
import os
import subprocess
import sys
from typing import Callable

import numpy as np
from sklearn.linear_model import LogisticRegression
from sklearn.preprocessing import StandardScaler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hear_trace  # noqa: E402
import replay  # noqa: E402
from report import NATURAL, NATURAL_PHRASES  # noqa: E402

# The trace's evidence cells the model reads (their meaning: UtteranceEvidence in speech/decision), and the
# embedding's (CommandOpinion in speech/embedding).
EVIDENCE = ["margin", "worst", "span", "outside", "inside", "near", "spread", "snr", "words", "phones",
            "speech", "pause"]
EMBEDDING = ["emb_chosen", "emb_score", "emb_gap"]
FEATURES = ["confidence"] + EVIDENCE + EMBEDDING + ["emb_agrees", "emb_behind"]
# The verifier's settings replayed: (a)'s operating curve, and the settings (d) may veto at.
SETTINGS = sorted(set(range(0, 101, 5)) | set(range(90, 101)))
CURVE_RATES = (0.05, 0.10)  # other-phrase rates of the operating curve


def number(text, missing=0.0):
    try:
        value = float(text)
    except (TypeError, ValueError):
        return missing
    return value if math.isfinite(value) else missing


def features(row):
    """The model's inputs for one candidate row (its replayed confidence in row["confidence"])."""
    values = [number(row["confidence"])] + [number(row.get(k)) for k in EVIDENCE + EMBEDDING]
    chosen = number(row.get("emb_chosen"))
    # How far the search's command lies behind the embedding's best: 0 when they agree.
    return values + [1.0 if embedding_agrees(row) else 0.0, chosen - number(row.get("emb_score"))]


def embedding_agrees(row):
    return hear_trace.words(row.get("emb_best", "")) == hear_trace.heard(row)


def candidate(row):
    return row["decision"] != "none" and bool(hear_trace.heard(row))


def embedding_right(row):
    """Whether the embedding's best command is the one said."""
    return hear_trace.words(row.get("emb_best", "")) == hear_trace.words(row["truth_phrase"])


@dataclasses.dataclass
class Decider:
    """One way of deciding: which rows it accepts, whether an accepted row's command is the one said, what
    was set for it (printed) and the threshold a score must be under, if it has one."""

    accepts: Callable
    what: str = ""
    correct: Callable = replay.right
    threshold: float = math.nan


def apart(rows):
    """All but the background talker, which is counted apart."""
    return [r for r in rows if r["condition"] not in replay.APART]


def others_rate(rows, decider):
    t = replay.tally(apart(rows), decider.accepts)
    return t["accepted"] / t["oog"] if t["oog"] else 0.0


def loosest(rows, family, target):
    """The loosest of `family` (deciders from the strictest to the loosest, the other-phrase rate growing
    along it) whose other-phrase rate on `rows` stays at or under `target`; the strictest when none does."""
    lo, hi = 0, len(family) - 1
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if others_rate(rows, family[mid]) <= target:
            lo = mid
        else:
            hi = mid - 1
    return family[lo]


def under_thresholds(rows, score, base, correct, name):
    """Deciders accepting the rows `base` accepts whose score (a dict row id -> value) is under a threshold,
    one per threshold that makes a difference on `rows`, from accepting nothing to accepting all of base."""
    values = sorted({score[id(r)] for r in rows if id(r) in score and base(r)}) + [math.inf]

    def decider(t):
        return Decider(lambda r: id(r) in score and score[id(r)] < t and base(r), f"{name} < {t:.3f}", correct, t)

    return [decider(t) for t in values]


class Evidence:
    """The dumps' rows, with the verifier's verdicts replayed at every setting of SETTINGS and each
    candidate's probability under (c)'s model once it is fitted."""

    def __init__(self, paths, hear, setting):
        self.rows, self.verifier = [], {s: set() for s in SETTINGS + [setting]}
        for path in paths:
            mine = replay.read(path)
            for s in self.verifier:
                for row, verdict in replay.verdicts(hear, path, mine, s):
                    if verdict.decision == "accept":
                        self.verifier[s].add(id(row))
                    if s == setting:
                        row["confidence"] = verdict.fields["confidence"]
            self.rows += mine
        if not any("emb_score" in r for r in self.rows):
            sys.exit(f"{', '.join(paths)}: no embedding cells (make it with evidence.py --embedding-models)")
        traced = [r for r in self.rows if r["decision"] != "none"]
        self.emb_score = {id(r): number(r["emb_score"]) for r in traced if r.get("emb_best")}
        # Without an opinion the embedding cannot veto: such a row's score is under every threshold.
        self.emb_chosen = {id(r): number(r.get("emb_chosen"), -math.inf) for r in traced}

    def pocketsphinx(self, setting):
        accepted = self.verifier[setting]
        return Decider(lambda r: id(r) in accepted, f"setting {setting}")


def fit(rows):
    """A logistic model (standardized inputs) of whether a candidate is right."""
    cand = [r for r in rows if candidate(r)]
    x = np.array([features(r) for r in cand])
    y = np.array([r["truth_kind"] == "command" and replay.right(r) for r in cand])
    scaler = StandardScaler().fit(x)
    model = LogisticRegression(C=1.0, max_iter=2000).fit(scaler.transform(x), y)
    return scaler, model


def probabilities(scaler, model, rows):
    """Minus each candidate's probability of being right, by row id: lower is better, as the other scores."""
    cand = [r for r in rows if candidate(r)]
    if not cand:
        return {}
    p = model.predict_proba(scaler.transform(np.array([features(r) for r in cand])))[:, 1]
    return {id(r): -float(v) for r, v in zip(cand, p)}


class Ways:
    """(a) at the setting, and (b), (c) and (d) as set on the rows `calibration` for an other-phrase rate."""

    def __init__(self, evidence, calibration, setting):
        self.evidence, self.calibration = evidence, calibration
        self.a = evidence.pocketsphinx(setting)
        self.scaler, self.model = fit(calibration)
        self.probability = probabilities(self.scaler, self.model, evidence.rows)

    def curve_a(self, rows, target):
        """(a) at the loosest replayed setting whose other-phrase rate on rows is at or under target."""
        return loosest(rows, [self.evidence.pocketsphinx(s) for s in sorted(SETTINGS, reverse=True)], target)

    def b(self, rows, target):
        return loosest(rows, under_thresholds(rows, self.evidence.emb_score, lambda r: True, embedding_right,
                                              "emb_score"), target)

    def c(self, rows, target):
        return loosest(rows, under_thresholds(rows, self.probability, lambda r: True, replay.right,
                                              "-probability"), target)

    def d(self, rows, target):
        """The veto at the setting whose loosest threshold for the target hears the most commands on rows."""
        best, best_heard = None, -1
        for s in sorted(SETTINGS, reverse=True):
            base = self.evidence.pocketsphinx(s)
            veto = loosest(rows, under_thresholds(rows, self.evidence.emb_chosen, base.accepts, replay.right,
                                                  f"setting {s}, emb_chosen"), target)
            heard = replay.tally(apart(rows), veto.accepts)["heard"]
            if heard > best_heard:
                best, best_heard = veto, heard
        return best

    def at(self, target, rows=None):
        """(b), (c) and (d) set on rows (the calibration half unless given) for the other-phrase rate target."""
        rows = self.calibration if rows is None else rows
        return [self.b(rows, target), self.c(rows, target), self.d(rows, target)]


def pct(a, b):
    return f"{100.0 * a / b:5.1f}" if b else "    -"


def table_line(name, tallies):
    t0 = tallies[0]
    cells = " | ".join(f"{pct(t['heard'], t['commands'])} | {pct(t['accepted'], t['oog'])}" for t in tallies)
    return f"| {name} | {t0['commands']} / {t0['oog']} | {cells} |"


def table_head(first, names):
    print(f"| {first} | commands / other phrases | " + " | ".join(f"{n} heard % | {n} others %" for n in names)
          + " |")
    print("|---|---|" + "---|---|" * len(names))


def tallies(columns, pick):
    """Each column's tally (a column: its rows and its decider) on the rows `pick` keeps."""
    return [replay.tally([r for r in rows if pick(r)], d.accepts, d.correct) for rows, d in columns]


def groups(rows):
    """The lines of a held-out table, each a name and the rows it keeps: all but the talker, each condition,
    each source (the talker's condition apart)."""
    lines = [("all but talker", lambda r: r["condition"] not in replay.APART)]
    lines += [(f"condition {v}", lambda r, v=v: r["condition"] == v) for v in sorted({r["condition"] for r in rows})]
    lines += [(f"source {v}", lambda r, v=v: r["source"] == v and r["condition"] not in replay.APART)
              for v in sorted({r["source"] for r in rows})]
    return lines


def report(columns, names):
    """Every column's figures on the held-out half: all but the talker, per condition, per source."""
    table_head("held out", names)
    for name, pick in groups(columns[0][0]):
        print(table_line(name, tallies(columns, pick)))


def curve_of_a(evidence, calibration, held_out):
    print("\n(a)'s operating curve, all but talker:")
    table_head("setting", ["calibration", "held out"])
    for s in sorted(SETTINGS):
        a = evidence.pocketsphinx(s)
        t = [replay.tally(apart(rows), a.accepts) for rows in (calibration, held_out)]
        print(f"| {s} | {t[1]['commands']} / {t[1]['oog']} | " +
              " | ".join(f"{pct(x['heard'], x['commands'])} | {pct(x['accepted'], x['oog'])}" for x in t) + " |")


def operating_curve(ways, held_out, target_a):
    """(a), (b), (c) and (d) set for the same other-phrase rates, judged held out: set on the calibration half,
    then on the held-out half itself (optimistic: it says whether the opinions complement each other at all)."""
    print("\nheld out, all but talker, each set for the other-phrase rate on the calibration half, then on the "
          "held-out half:")
    table_head("set for others %", ["(a)", "(b)", "(c)", "(d)"])
    mine = apart(held_out)
    lines = []
    for rows, half, target in ((ways.calibration, "calibration", target_a),
                               (mine, "held out", others_rate(mine, ways.a))):
        lines.append((f"{100 * target:.1f} ((a)'s), {half}", rows, [ways.a] + ways.at(target, rows)))
        lines += [(f"{100 * rate:.0f}, {half}", rows, [ways.curve_a(rows, rate)] + ways.at(rate, rows))
                  for rate in CURVE_RATES]
    for name, _, deciders in lines:
        print(table_line(name, tallies([(mine, d) for d in deciders], lambda r: True)))
    print("what was set, and the other-phrase rate where it was set:")
    for name, rows, deciders in lines:
        print(f"  {name}: " + "; ".join(f"({k}) {d.what} ({100 * others_rate(rows, d):.1f} %)"
                                        for k, d in zip("abcd", deciders)))


def ceiling(held_out, stock=None):
    """What no decision from the two opinions can exceed: the command items held out whose right command was
    the search's best match, the embedding's best, or either's, with nothing turned down; the stock decoder's
    held-out rows, when given, beside them."""
    def search_right(r):
        return candidate(r) and replay.right(r)

    def found(right_of):
        # An item is found when some utterance of it is right by the way's own measure: the rows the way
        # accepts, none of them held against it.
        return Decider(right_of, correct=lambda r: True)

    columns = [(held_out, found(search_right)), (held_out, found(embedding_right)),
               (held_out, found(lambda r: search_right(r) or embedding_right(r)))]
    names = ["search", "embedding", "either"]
    if stock is not None:
        columns.append((stock, found(replay.right)))
        names.append("stock")

    def words(r):
        return len(r["truth_phrase"].split())

    def talker_apart(pick):
        return lambda r: pick(r) and r["condition"] not in replay.APART

    lines = groups(held_out) + [
        ("real single words", talker_apart(lambda r: r["source"] in NATURAL and words(r) == 1)),
        ("real multi-word phrases", talker_apart(lambda r: r["source"] == NATURAL_PHRASES and words(r) > 1))]
    print("\nceiling, held out: command items whose right command was some utterance's best match, with nothing "
          "turned down (%):")
    print("| held out | commands | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    for name, pick in lines:
        counts = tallies(columns, pick)
        print(f"| {name} | {counts[0]['commands']} | " +
              " | ".join(pct(t["heard"], t["commands"]) for t in counts) + " |")


def leave_one_voice_out(evidence, calibration, setting):
    print("\nleave one calibration voice out ((c) and (d) fitted and set on the others for (a)'s rate there, "
          "all but talker):")
    table_head("voice left out", ["(a)", "(c)", "(d)"])
    gains = {"(c)": [], "(d)": []}
    for voice in sorted({(r["source"], r["voice"]) for r in calibration}):
        rest = [r for r in calibration if (r["source"], r["voice"]) != voice]
        mine = apart([r for r in calibration if (r["source"], r["voice"]) == voice])
        if not mine or not any(candidate(r) and replay.right(r) for r in rest):
            continue
        ways = Ways(evidence, rest, setting)
        _, c, d = ways.at(others_rate(rest, ways.a))
        t = tallies([(mine, x) for x in (ways.a, c, d)], lambda r: True)
        print(table_line(f"{voice[0]} {voice[1]}", t))
        for name, x in zip(gains, t[1:]):
            gains[name].append((points(x, t[0], "heard", "commands"), points(x, t[0], "accepted", "oog")))
    for name, g in gains.items():
        print(f"{name} less (a), points over the voices: " + "; ".join(
            spread(f"{what} ", [p for p in values if p is not None])
            for what, values in zip(("commands heard", "other phrases accepted"), zip(*g))))


def points(x, a, count, total):
    """x's share less a's, in percentage points; None when there is nothing to share."""
    return 100.0 * (x[count] - a[count]) / a[total] if a[total] else None


def spread(name, values):
    if not values:
        return name + "-"
    return f"{name}min {min(values):+.1f}, median {float(np.median(values)):+.1f}, max {max(values):+.1f}"


def save(path, ways, c, target, setting, evidence_paths):
    model = {
        "what": "logistic model of whether PocketSphinx's command is the one said (bench/fuse.py)",
        "command": "bench/fuse.py " + " ".join(evidence_paths) + f" --setting {setting}",
        "commit": subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                                 cwd=replay.REPO).stdout.strip(),
        "features": FEATURES,
        "mean": ways.scaler.mean_.tolist(),
        "scale": ways.scaler.scale_.tolist(),
        "weights": ways.model.coef_[0].tolist(),
        "intercept": float(ways.model.intercept_[0]),
        "threshold": -c.threshold,  # the probability a candidate is accepted over
        "other_phrase_rate": target,
    }
    with open(path, "w", encoding="utf-8") as f:
        json.dump(model, f, indent=1)
        f.write("\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("evidence", nargs="+", help="bench/evidence.py output with the embedding's cells")
    ap.add_argument("--stock", help="bench/evidence.py --stock output on the same set")
    ap.add_argument("--hear", default=os.path.join(replay.REPO, "build", "tools", "orvane-hear"))
    ap.add_argument("--setting", type=int, default=99, choices=range(0, 101), metavar="0-100")
    ap.add_argument("--save", help="write (c)'s model fitted on the calibration half here (JSON)")
    args = ap.parse_args()
    evidence = Evidence(args.evidence, args.hear, args.setting)
    calibration = [r for r in evidence.rows if r["half"] == "calibration"]
    held_out = [r for r in evidence.rows if r["half"] == "report"]
    ways = Ways(evidence, calibration, args.setting)
    target = others_rate(calibration, ways.a)
    b, c, d = ways.at(target)
    print(f"setting {args.setting}; calibration: (a) accepts {100 * target:.1f} % of other phrases; (b) {b.what}; "
          f"(c) {c.what}; (d) {d.what}\n")
    columns = [(held_out, x) for x in (ways.a, b, c, d)]
    names = ["(a)", "(b)", "(c)", "(d)"]
    stock = [r for r in replay.read(args.stock) if r["half"] == "report"] if args.stock else None
    if stock is not None:
        columns.append((stock, Decider(lambda r: r["decision"] == "accept")))
        names.append("stock")
        counts = [(t["commands"], t["oog"]) for t in tallies(columns, lambda r: True)]
        if counts[-1] != counts[0]:
            print(f"{args.stock}: the stock decoder's dump has {counts[-1][0]} commands and {counts[-1][1]} other "
                  f"phrases held out, the evidence {counts[0][0]} and {counts[0][1]}: not the same set",
                  file=sys.stderr)
    report(columns, names)
    curve_of_a(evidence, calibration, held_out)
    operating_curve(ways, held_out, target)
    ceiling(held_out, stock)
    leave_one_voice_out(evidence, calibration, args.setting)
    print("\n(c)'s weights on standardized inputs: " +
          ", ".join(f"{f} {w:+.2f}" for f, w in zip(FEATURES, ways.model.coef_[0])))
    if args.save:
        save(args.save, ways, c, target, args.setting, args.evidence)


if __name__ == "__main__":
    main()
