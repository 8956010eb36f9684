#!/usr/bin/python3
"""Decides every utterance of an evidence dump again with the verifier as orvane-hear is built now, so that
another setting, or a limit changed in the C++ code, is measured in seconds instead of decoding the
development set again.

    bench/evidence.py --manifest DIR/manifest.json --hear build/tools/orvane-hear > evidence.tsv
    bench/replay.py evidence.tsv [--hear build/tools/orvane-hear] [--setting 99] [--check]
                    [--set STAGE.NAME=VALUE]...

The dump holds every utterance's full evidence (orvane-hear traced measures all of it); `orvane-hear
--replay` decides it, so the rules are the C++ code's own: after a change to a limit, rebuild orvane-hear
(`cmake --build build --target orvane-hear`) and replay. It prints, per half, then per condition and per
source of the held-out half: commands heard (exactly their command, nothing else), out-of-grammar phrases
accepted and talk alarms, counted per item as in the trace (the benchmark's own figures count events and
may differ by an item or two). The background talker is counted apart. --check compares the confidence the
verifier gives every utterance with the one in the dump (the program's when the dump was made): it exits
non-zero when any differs by more than the trace's rounding of the evidence explains.
"""

import argparse
import collections
import csv
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import evidence  # noqa: E402
import hear_trace  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
APART = {"talker10"}


def trace_line(row):
    """The trace line a dump row was made from: its span, decision and every cell of the trace."""
    fields = {key: value for key, value in row.items() if key not in evidence.FIXED and value}
    return hear_trace.line(row["start"], row["end"], row["decision"], fields)


def read(path):
    """The rows of one dump."""
    with open(path, encoding="utf-8") as f:
        return list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))


def verdicts(hear, path, rows, setting, sets=(), model=None):
    """Each traced row of the dump `path` with the verifier's verdict on it (the rows of items the endpointer
    lost have none), with orvane-hear's --set `sets`, decided by the family of `model` (the default's when
    None). The trace handed over keeps the dump's line numbers, for its errors."""
    traced = [r for r in rows if r["decision"] != "none"]
    lines = [""] + [trace_line(r) if r["decision"] != "none" else "" for r in rows]
    return list(zip(traced, hear_trace.replay(hear, lines, setting, path, sets, model)))


def replayed(hear, path, setting, sets=(), model=None):
    """The rows of one dump, and each traced row with the verifier's verdict on it."""
    rows = read(path)
    return rows, verdicts(hear, path, rows, setting, sets, model)


def right(row):
    """Whether the command a row heard is the one said."""
    return row["correct"] == "1"


def tally(rows, accepts, correct=right):
    """Commands heard, out-of-grammar phrases accepted and talk alarms, per item said: a command is heard when
    something of it is accepted and all of that is `correct`."""
    items = collections.defaultdict(list)
    for r in rows:
        items[(r["recording"], r["item_start"], r["truth_kind"])].append(r)
    t = collections.Counter()
    for (_, _, kind), said in items.items():
        taken = [r for r in said if accepts(r)]
        if kind == "command":
            t["commands"] += 1
            t["heard"] += bool(taken) and all(correct(r) for r in taken)
        elif kind.startswith("oog"):
            t["oog"] += 1
            t["accepted"] += bool(taken)
        elif kind == "talk":
            t["alarms"] += len(taken)
    return t


def line(name, t):
    def pct(a, b):
        return f"{100.0 * a / b:5.1f} %" if b else "      -"
    return (f"{name:28s} {pct(t['heard'], t['commands'])} of {t['commands']:4d}   "
            f"{pct(t['accepted'], t['oog'])} of {t['oog']:4d}   {t['alarms']:3d}")


def check(verdicts):
    """Prints where the replay and the dump disagree; exits non-zero unless the trace's rounding explains it."""
    differ = [(r, v) for r, v in verdicts if v.fields["traced"] != "same"]
    rounded = [(r, v) for r, v in differ if v.fields["traced"] == "rounding"]
    for r, v in differ:
        print(f"differs: {r['recording']} {r['start']}-{r['end']} {r.get('heard', '')}: dump confidence "
              f"{r['confidence']}, replay {v.fields['confidence']}"
              f"{' (within rounding)' if v.fields['traced'] == 'rounding' else ''}")
    print(f"replay equals the dump on {len(verdicts) - len(differ)} of {len(verdicts)} traced utterances, "
          f"{len(rounded)} more within the trace's rounding of a limit")
    sys.exit(1 if len(differ) > len(rounded) else 0)


def print_tallies(setting, rows, accepts):
    print(f"setting {setting:<3d}                 commands heard       out-of-grammar accepted   talk alarms")
    for half in ("calibration", "report"):
        mine = [r for r in rows if r["half"] == half]
        if not mine:
            continue
        print(line(f"{half}, all but talker", tally([r for r in mine if r["condition"] not in APART], accepts)))
        print(line(f"{half}, talker", tally([r for r in mine if r["condition"] in APART], accepts)))
    held_out = [r for r in rows if r["half"] == "report"]
    for key in ("condition", "source"):
        if held_out:
            print(f"held out, by {key}" + (":" if key == "condition" else " (all but talker):"))
        for value in sorted({r[key] for r in held_out}):
            mine = [r for r in held_out if r[key] == value and (key == "condition" or r["condition"] not in APART)]
            print(line("  " + value, tally(mine, accepts)))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("evidence", nargs="+", help="bench/evidence.py output (several are read as one)")
    ap.add_argument("--hear", default=os.path.join(REPO, "build", "tools", "orvane-hear"),
                    help="the orvane-hear whose verifier decides (default: build/tools/orvane-hear)")
    ap.add_argument("--setting", type=int, choices=range(0, 101), metavar="0-100",
                    help="the rejection setting (default: the program's)")
    ap.add_argument("--check", action="store_true", help="compare with the dump's own confidences")
    ap.add_argument("--set", action="append", default=[], metavar="STAGE.NAME=VALUE",
                    help="a decision setting for orvane-hear --replay (repeatable)")
    ap.add_argument("--model", help="the speech model whose family decides (default: the program's default)")
    args = ap.parse_args()
    rows, verdicts = [], []
    for path in args.evidence:
        mine, decided = replayed(args.hear, path, args.setting, args.set, args.model)
        rows += mine
        verdicts += decided
    if not verdicts:
        sys.exit(f"{', '.join(args.evidence)}: no traced utterances")
    if args.check:
        check(verdicts)
    accepted = {id(r) for r, v in verdicts if v.decision == "accept"}
    print_tallies(int(verdicts[0][1].fields["setting"]), rows, lambda r: id(r) in accepted)


if __name__ == "__main__":
    main()
