#!/usr/bin/python3
"""A prototype of one fitted confidence for the neural ear, fitted on the calibration half and judged held
out beside today's decision.

    bench/evidence.py --manifest DIR/manifest.json --hear build/tools/orvane-hear --traces TRACES > /dev/null
    bench/confidence_fit.py --manifest DIR/manifest.json --traces TRACES [--hear build/tools/orvane-hear]
                            [--setting N]

The prototype weighs a hearing's traced evidence into one score counted in decades of other speech: the
margin (up to 0: a command likelier than the free transcript is no more the command), the spelling
distance, the spelling distance beyond today's most_spelling_distance, the free transcript's
log-probability and its tokens. The weights are a logistic regression of "the utterance is the command
said" on the calibration half's utterances, put on one scale: of the ordinary other phrases said among the
commands of the calibration half (near misses and the cartoon voices' lines left out), each by its best
utterance, a share 10^-(u+1) scores u decades or more, fitted as a straight line of log10(share) against
the log-odds between the shares of TAIL. The confidence is 100 × (1 - 10^-u), so that a setting s accepts
(100 - s) / 10 % of that speech. EXIT must score exit_decades more, and be spelt within today's
exit_spelling_distance; above today's most_no_speech nothing is reported.

The prototype's decisions are computed here: it is a proposal, not the program's code. Today's decision is
the program's own, `orvane-hear --replay` at each setting. Both are scored by the benchmark's scoring
(bench/scoring.py) per recording: commands heard (exactly one event, the right one), other phrases
accepted, near misses (exit-near, sound-alike, plus-word) apart from ordinary other phrases, false alarms
per hour of talk, other phrases taken for EXIT; per half, per condition and source held out, on the
held-out real and natural voices, and leaving each calibration voice out of the fit.
"""

import argparse
import collections
import dataclasses
import json
import math
import os
import sys

import numpy as np
from sklearn.linear_model import LogisticRegression

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import decoders  # noqa: E402
import devset  # noqa: E402
import devset_plan  # noqa: E402
import evidence  # noqa: E402
import hear_trace  # noqa: E402
import scoring  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STAGE = "whisper_decision."
NEAR_MISSES = {"oog:exit-near", "oog:sound-alike", "oog:plus-word"}
APART = "talker10"
EXIT = "EXIT"
# The shares of other phrases between which the line of log10(share) against log-odds is fitted: the
# calibration half has about 500 ordinary other phrases among its commands, so 0.5 % is 2-3 of them.
TAIL = (0.005, 0.1)
# EXIT ends the program: the prototype holds it to a tenth as much other speech as other commands.
EXIT_DECADES = 1.0
PROTOTYPE_SWEEP = (0, 50, 70, 80, 85, 88, 90, 92, 94, 95, 96, 97, 98)
TODAY_SWEEP = (0, 50, 80, 90, 95, 97, 98, 99, 100)
# The real and natural voices held out (all conditions but the talker), on which the default is read.
NATURAL = ("klettres", "asterisk", "piper")
FEATURES = ("margin", "spelling", "spelling_beyond", "free", "tokens")


@dataclasses.dataclass
class Utterance:
    recording: object  # devset.Recording
    line: str  # the trace line
    fields: dict
    start: float
    end: float
    item: object  # the index of the item it overlaps most, or None
    kind: str  # that item's kind: command, oog:..., talk; silence for none
    right: bool  # a command item, and the command heard is the one said


def ordinary(kind):
    return kind.startswith("oog") and kind not in NEAR_MISSES


def among_commands(rec):
    """Whether commands are said in the recording: its other phrases are what the scale counts. The
    cartoon voices' lines, other people's talk that says no command, score far below them and would make
    every setting read looser than it is on words said to the computer."""
    return any(it.kind == "command" for it in rec.items)


def read_all(manifest, traces):
    """Every recording, and every traced utterance that heard a command, labelled by what it overlaps."""
    with open(manifest, encoding="utf-8") as f:
        items = {r["name"]: r["items"] for r in json.load(f)["recordings"]}
    _, recordings = devset.load(manifest)
    utterances = []
    for rec in recordings:
        path = os.path.join(traces, rec.name + ".trace.tsv")
        if not os.path.exists(path):
            raise SystemExit(f"{path}: no trace of {rec.name}")
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        for ln in lines:
            parsed = hear_trace.parse(ln)
            if not parsed or not hear_trace.heard(parsed[0].fields):
                continue
            u = parsed[0]
            i = evidence.best_item(items[rec.name], u.start, u.end)
            kind = items[rec.name][i]["kind"] if i is not None else "silence"
            if kind == "warmup":
                continue
            said = items[rec.name][i]["phrase"] if i is not None else ""
            right = kind == "command" and hear_trace.heard(u.fields) == hear_trace.words(said)
            utterances.append(Utterance(rec, ln, u.fields, u.start, u.end, i, kind, right))
    return recordings, utterances


# Today's decision: the program's own, replayed.

def today(hear, utterances, setting):
    verdicts = hear_trace.replay(hear, [u.line for u in utterances], setting, "the traces")
    return [v.decision == "accept" for v in verdicts]


# The prototype.

@dataclasses.dataclass
class Proposal:
    bias: float  # decades
    weights: np.ndarray  # decades per unit of each of FEATURES
    limits: dict  # today's settings it reuses: most_spelling_distance, exit_spelling_distance, most_no_speech

    def confidences(self, utterances):
        exit = np.array([hear_trace.heard(u.fields) == "exit" for u in utterances])
        decades = features(utterances, self.limits) @ self.weights + self.bias - EXIT_DECADES * exit
        confidence = np.clip(np.floor(100 * (1 - 10.0 ** -decades)), 0, 100)
        spelling = np.array([float(u.fields["spelling"]) for u in utterances])
        nospeech = np.array([float(u.fields["nospeech"]) for u in utterances])
        barred = exit & (spelling > self.limits["exit_spelling_distance"])
        barred |= nospeech > self.limits["most_no_speech"]
        return np.where(barred, -1, confidence)

    def accepted(self, utterances, setting):
        return list(self.confidences(utterances) >= setting)


def features(utterances, limits):
    knee = limits["most_spelling_distance"]
    rows = []
    for u in utterances:
        margin, spelling = float(u.fields["margin"]), float(u.fields["spelling"])
        rows.append([min(margin, 0.0), spelling, max(spelling - knee, 0.0), float(u.fields["free"]),
                     float(u.fields["tokens"])])
    return np.array(rows)


def fit(utterances, limits):
    """The prototype fitted on these (calibration) utterances: log-odds by logistic regression, then put on
    the scale of decades (on_scale)."""
    x, y = features(utterances, limits), np.array([u.right for u in utterances])
    mean, spread = x.mean(axis=0), x.std(axis=0) + 1e-12
    model = LogisticRegression(max_iter=10000).fit((x - mean) / spread, y)
    weights = model.coef_[0] / spread
    bias = model.intercept_[0] - float(weights @ mean)
    slope, intercept = tail_line(utterances, x @ weights + bias)
    # log10(share) = a + b z and share = 10^-(u+1): u = -1 - a - b z.
    return Proposal(-1 - intercept - slope * bias, -slope * weights, limits)


def tail_line(utterances, z):
    """The line log10(share of other phrases scoring at least z) = a + b z over the ordinary other phrases
    said among commands, each by its best utterance, between the shares of TAIL; returns (b, a)."""
    best = {}
    for u, score in zip(utterances, z):
        if ordinary(u.kind) and among_commands(u.recording):
            key = (u.recording.name, u.item)
            best[key] = max(best.get(key, -math.inf), score)
    recs = {u.recording.name: u.recording for u in utterances}.values()
    phrases = sum(1 for rec in recs if among_commands(rec) for it in rec.items if ordinary(it.kind))
    ranked = sorted(best.values(), reverse=True)
    ks = [k for k in range(1, len(ranked) + 1) if TAIL[0] <= k / phrases <= TAIL[1]]
    return tuple(np.polyfit([ranked[k - 1] for k in ks], [math.log10(k / phrases) for k in ks], 1))


# Scoring, the benchmark's.

def events_of(recordings, utterances, accepted):
    """Each recording with its tallies by the benchmark's scoring, its events the reported utterances: of
    all it holds, and of its EXIT commands alone (the other commands counted as other phrases, so that
    events are matched to items as before)."""
    commands, events = {}, collections.defaultdict(list)
    for u, taken in zip(utterances, accepted):
        if taken:
            cmds = commands.setdefault(u.recording.commands, devset_plan.read_commands(u.recording.commands))
            phrase = decoders.command_of(hear_trace.heard(u.fields), cmds)
            events[u.recording.name].append(decoders.Event(u.start, u.end, u.end, phrase))
    return [(rec, scoring.score(rec, events[rec.name]), scoring.score(exit_only(rec), events[rec.name]))
            for rec in recordings]


def exit_only(rec):
    items = [it if it.kind != "command" or it.phrase.upper() == EXIT else dataclasses.replace(it, kind="oog:command")
             for it in rec.items]
    return dataclasses.replace(rec, items=items)


def figures(pairs, pick):
    """Commands heard %, ordinary, near-miss and all other phrases accepted %, alarms per hour of talk, other
    phrases taken for EXIT, EXIT in talk: the benchmark's tallies of the recordings `pick` takes."""
    t = scoring.total([(rec, tally) for rec, tally, _ in pairs], pick)
    exit = scoring.total([(rec, tally) for rec, _, tally in pairs], pick)
    near = [t.oog_by_kind.get(k, [0, 0]) for k in NEAR_MISSES]
    near_n, near_acc = sum(n for n, _ in near), sum(a for _, a in near)
    return {"heard": t.accuracy(), "ordinary": pct(t.oog_accepted - near_acc, t.oog - near_n),
            "ordinary_n": t.oog - near_n, "near": pct(near_acc, near_n), "all_oog": t.false_accepts(),
            "alarms": t.alarms_per_hour(), "talk_min": t.talk_seconds / 60, "false_exit": t.oog_exit,
            "talk_exit": t.talk_exit, "single": t.single_accuracy(), "multi": t.multi_accuracy(),
            "exit_heard": exit.correct, "exits": exit.commands}


def pct(a, n):
    return 100.0 * a / n if n else float("nan")


def fmt(x):
    return "   -" if x != x else f"{x:4.1f}"


HEAD = (f"{'':26s} heard  ord.  near   all  al/h  fEX  tEX     EXIT  talker\n"
        f"{'':26s} cmd %  oog%  oog%  oog%                 heard")


def row(label, f, talker=None):
    talk = f"{f['alarms']:5.1f}" if f["talk_min"] else "    -"
    out = (f"{label:26s} {fmt(f['heard']):>5s} {fmt(f['ordinary']):>5s} {fmt(f['near']):>5s} "
           f"{fmt(f['all_oog']):>5s} {talk} {f['false_exit']:4d} {f['talk_exit']:4d} "
           f"{f['exit_heard']:4d}/{f['exits']:<4d}")
    return out + (f" {fmt(talker['heard']):>6s}" if talker else "")


def print_sweep(title, decide, settings, pick):
    """The figures at each setting (all conditions but the talker; the talker's commands heard apart)."""
    print(f"\n{title}\n{HEAD}")
    for s in settings:
        pairs = decide(s)
        print(row(f"  at {s}", figures(pairs, lambda r: pick(r) and r.condition != APART),
                  figures(pairs, lambda r: pick(r) and r.condition == APART)))


def print_breakdown(columns):
    """Per condition and per source, held out: heard % / ordinary % / near-miss % for each column."""
    print("\nheld out, commands heard % / ordinary other phrases accepted % / near misses accepted %")
    print(f"{'':22s}" + "".join(f"{name:>24s}" for name, _ in columns))
    held = [rec for rec, _, _ in columns[0][1] if rec.half == "report"]
    groups = [("condition", c) for c in sorted({r.condition for r in held})]
    groups += [("source", s) for s in sorted({r.source for r in held})]
    for key, value in groups:
        def pick(r, key=key, value=value):
            return r.half == "report" and getattr(r, key) == value and (key == "condition" or r.condition != APART)
        cells = [figures(pairs, pick) for _, pairs in columns]
        print(f"  {value:20s}" + "".join(f"{fmt(f['heard'])} / {fmt(f['ordinary'])} / {fmt(f['near']):>4s}".rjust(24)
                                         for f in cells))


def print_natural(columns):
    """The real and natural voices held out: klettres' and asterisk's words and phrases (all conditions),
    piper's neural voices (all but the talker)."""
    print("\nreal and natural voices held out: commands heard % (one word / several) at other phrases accepted %")
    for name, pairs in columns:
        parts = []
        for source, talker in (("klettres", True), ("asterisk", True), ("piper", False)):
            f = figures(pairs, lambda r, s=source, t=talker: r.half == "report" and r.source == s
                        and (t or r.condition != APART))
            parts.append(f"{source} {fmt(f['heard'])} ({fmt(f['single'])} / {fmt(f['multi'])}) at {fmt(f['all_oog'])}")
        print(f"  {name:18s} " + ";  ".join(parts))


def print_leave_one_out(recordings, utterances, limits, setting):
    """Each calibration voice left out of the fit, judged alone at the setting (all but the talker)."""
    print(f"\nleave one voice out: the prototype fitted on the other calibration voices, the voice alone at {setting}")
    print(HEAD.split("\n")[0][:-len("  talker")])
    calibration = [u for u in utterances if u.recording.half == "calibration"]
    for voice in sorted({u.recording.voice for u in calibration if u.recording.source != "cartoon"}):
        proposal = fit([u for u in calibration if u.recording.voice != voice], limits)
        mine = [u for u in calibration if u.recording.voice == voice]
        pairs = events_of([r for r in recordings if r.voice == voice], mine, proposal.accepted(mine, setting))
        print(row(f"  {voice}", figures(pairs, lambda r: r.condition != APART)))


def print_proposal(proposal, setting):
    print("\nthe prototype as the decision's settings would hold it (WhisperDecisionSettings), in decades:")
    print(f"  scoreBias = {proposal.bias:.4g}")
    for name, w in zip(FEATURES, proposal.weights):
        print(f"  weight_{name} = {w:.4g}")
    print(f"  exitDecades = {EXIT_DECADES:g}; the setting judged: {setting}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--traces", required=True, help="one RECORDING.trace.tsv per recording")
    ap.add_argument("--hear", default=os.path.join(REPO, "build", "tools", "orvane-hear"))
    ap.add_argument("--setting", type=int, default=90, help="the prototype's setting judged (default: 90, 1 %%)")
    args = ap.parse_args()

    settings = hear_trace.settings(args.hear, os.path.join(REPO, "bench", "commands.txt"))
    limits = {k: float(settings[STAGE + k]) for k in ("most_spelling_distance", "exit_spelling_distance",
                                                     "most_no_speech")}
    program = int(settings[STAGE + "setting"])
    recordings, utterances = read_all(args.manifest, args.traces)
    calibration = [u for u in utterances if u.recording.half == "calibration"]
    proposal = fit(calibration, limits)
    print(f"fitted on {len(calibration)} calibration utterances that heard a command "
          f"({sum(u.right for u in calibration)} of them the command said), weighing {', '.join(FEATURES)}")
    print_proposal(proposal, args.setting)

    def ours(s):
        return events_of(recordings, utterances, proposal.accepted(utterances, s))

    def theirs(s):
        return events_of(recordings, utterances, today(args.hear, utterances, s))

    print("\nordinary other phrases said among commands accepted, % (the scale's own speech), against the scale:")
    print(f"{'':10s} {'scale':>6s} {'prototype: calibration':>24s} {'held out':>9s}")
    for s in (50, 80, 90, 95, 97, 98):
        cal = figures(ours(s), lambda r: r.half == "calibration" and among_commands(r))
        held = figures(ours(s), lambda r: r.half == "report" and among_commands(r))
        print(f"  at {s:<5d} {(100 - s) / 10:6.1f} {cal['ordinary']:24.2f} {held['ordinary']:9.2f}")
    print("today's settings read on that scale (the program's decision, replayed):")
    for s in (50, 80, 90, 95, 97, 98, 99, 100):
        cal = figures(theirs(s), lambda r: r.half == "calibration" and among_commands(r))
        held = figures(theirs(s), lambda r: r.half == "report" and among_commands(r))
        print(f"  at {s:<5d} {'':6s} {cal['ordinary']:24.2f} {held['ordinary']:9.2f}")

    for name, pick in (("calibration half", lambda r: r.half == "calibration"),
                       ("held out", lambda r: r.half == "report"),
                       (f"held-out real and natural voices ({', '.join(NATURAL)})",
                        lambda r: r.half == "report" and r.source in NATURAL)):
        print_sweep(f"the prototype, {name}", ours, PROTOTYPE_SWEEP, pick)
        print_sweep(f"today's decision, {name}", theirs, TODAY_SWEEP, pick)
    columns = [(f"prototype at {args.setting}", ours(args.setting)), (f"today at {program}", theirs(program))]
    print_breakdown(columns)
    print_natural(columns)
    print_leave_one_out(recordings, utterances, limits, args.setting)


if __name__ == "__main__":
    main()
