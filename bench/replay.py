#!/usr/bin/python3
"""Replays the verifier's rules on an evidence dump, so that a change to a limit can be measured in seconds
instead of decoding the development set again.

    bench/evidence.py --manifest DIR/manifest.json --hear build/tools/orvane-hear > evidence.tsv
    bench/replay.py evidence.tsv [--setting 99] [--check]

The dump holds every utterance's full evidence (orvane-hear traced measures all of it); the rules and their
limits are read from speech/decision/UtteranceVerifier.h, so an edited header is replayed as it stands. It
prints, per half, then per condition and per source of the held-out half: commands heard (exactly their
command, nothing else), out-of-grammar phrases accepted and talk alarms, counted per item as in the trace
(the benchmark's own figures count events and may differ by an item or two). The background talker is
counted apart. --check compares the replay with the decisions in the dump, which must have been made at
the same setting by the same rules: it exits non-zero when any differs.
"""

import argparse
import collections
import csv
import os
import re
import sys

SPEECH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "speech")
HEADERS = [os.path.join(SPEECH, "decision", "UtteranceVerifier.h"), os.path.join(SPEECH, "common", "RecognizedPhrase.h")]
APART = {"talker10"}
# Half the last digit the trace prints of each piece of evidence: a value this close to its limit may fall
# either side of it in the program.
ROUNDING = {"spread": 0.005, "margin": 0.0005, "near": 0.0005, "outside": 0.5}


def limits():
    text = ""
    for header in HEADERS:
        with open(header, encoding="utf-8") as f:
            text += f.read()
    return {k: float(v) for k, v in re.findall(r"(?:static|inline) constexpr (?:double|int) (k\w+) = ([-\d.]+);", text)}


def num(row, key):
    value = row.get(key)
    return float(value) if value else 0.0


def passes(row, k, setting, lean=0):
    """UtteranceVerifier::passes on a dump row: shape, then margin and speech outside, then near misses.
    `lean` +1 or -1 moves every printed value by its rounding towards accepting or rejecting."""
    if row["decision"] == "none" or row.get("heard", "[]") in ("", "[]") or num(row, "phones") <= 0:
        return False
    looser = k["kOperatingPoint"] - min(max(setting, 1), 100)
    words, phones = num(row, "words"), max(1, int(num(row, "phones")))
    frames, pause, speech = num(row, "frames"), num(row, "pause"), max(1.0, num(row, "speech"))
    def value(key, better):  # better: +1 when a higher value is nearer acceptance
        return num(row, key) + lean * better * ROUNDING[key]

    if value("spread", -1) > k["kSpreadAt99"] + k["kSpreadPerStep"] * looser:
        return False
    slowest = (k["kFramesPerPhoneAt99"] + k["kFramesPerPhonePerStep"] * looser) * phones
    if frames - pause > max(slowest, k["kSlowestShortCommandFrames"]):
        return False
    if frames < (k["kCoverageLowAt99"] - k["kCoveragePerStep"] * looser) * speech - k["kCoverageSlackFrames"]:
        return False
    one = words <= 1
    required = (k["kMarginOne"] + k["kMarginPerShortPhone"] * max(0, k["kShortWordPhones"] - phones) if one
                else k["kMarginMany"])
    if value("margin", +1) < required - k["kMarginPerStep"] * looser:
        return False
    if value("outside", -1) > k["kOutsideSpeechAt99"] + k["kOutsideSpeechPerStep"] * looser:
        return False
    near_limit = k["kNearMissGainOneAt99"] if one else k["kNearMissGainManyAt99"]
    return value("near", -1) <= near_limit + k["kNearMissGainPerStep"] * looser


def within_rounding(row, k, setting):
    """Whether the evidence sits so close to a limit that the trace's rounding may have moved it across."""
    return passes(row, k, setting, -1) != passes(row, k, setting, +1)


def tally(rows, accepts):
    """Commands heard, out-of-grammar phrases accepted and talk alarms, per item said."""
    items = collections.defaultdict(list)
    for r in rows:
        items[(r["recording"], r["item_start"], r["truth_kind"])].append(r)
    t = collections.Counter()
    for (_, _, kind), said in items.items():
        taken = [r for r in said if accepts(r)]
        if kind == "command":
            t["commands"] += 1
            t["heard"] += bool(taken) and all(r["correct"] == "1" for r in taken)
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


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("evidence", nargs="+", help="bench/evidence.py output (several are read as one)")
    ap.add_argument("--setting", type=int, help="1-100 (default: the operating point)")
    ap.add_argument("--check", action="store_true", help="compare with the dump's own decisions")
    args = ap.parse_args()
    k = limits()
    if args.setting is None:
        args.setting = int(k["kOperatingPoint"])
    rows = []
    for path in args.evidence:
        with open(path, encoding="utf-8") as f:
            rows += list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))
    if not rows:
        sys.exit(f"{', '.join(args.evidence)}: no rows")
    accepts = lambda r: passes(r, k, args.setting)  # noqa: E731

    if args.check:
        traced = [r for r in rows if r["decision"] != "none"]
        differ = [r for r in traced if accepts(r) != (r["decision"] == "accept")]
        rounded = [r for r in differ if within_rounding(r, k, args.setting)]
        for r in differ:
            print(f"differs: {r['recording']} {r['start']}-{r['end']} {r.get('heard', '')}: dump {r['decision']}, "
                  f"replay {'accept' if accepts(r) else 'reject'}{' (within rounding)' if r in rounded else ''}")
        print(f"replay equals the dump on {len(traced) - len(differ)} of {len(traced)} traced utterances, "
              f"{len(rounded)} more within the trace's rounding of a limit")
        sys.exit(1 if len(differ) > len(rounded) else 0)

    print(f"setting {args.setting:<3d}                 commands heard       out-of-grammar accepted   talk alarms")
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


if __name__ == "__main__":
    main()
