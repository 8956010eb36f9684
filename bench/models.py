#!/usr/bin/python3
"""Speech models side by side on the development set, from their evidence dumps, decided by the program's
own replay: what each hears held out at the program's setting and at the setting where ordinary other
speech accepted falls to 1 %, with sound-alikes apart.

    bench/evidence.py --manifest DIR/manifest.json --hear build/tools/orvane-hear --model small.en > small.tsv
    bench/models.py --manifest DIR/manifest.json base.en=base.tsv small.en=small.tsv \\
                    base.en+small.en=cascade.tsv [--hear build/tools/orvane-hear] [--set STAGE.NAME=VALUE]...

Each MODEL=DUMP is a dump made with that model (evidence.py --model MODEL) and is decided by that model's
family (orvane-hear --model MODEL --replay) at the program's setting and on a grid of settings. Counted
per item said, as bench/replay.py counts: a command is heard when something of it is accepted and all of
that is the command said; an out-of-grammar item is accepted when anything of it is. The other phrases fall
into sound-alikes (exit-near, sound-alike: made to sound like a command), a command with words added
(plus-word) and ordinary other speech (every other kind). Talk alarms are per hour of the half's talk
recordings. The background talker is counted apart, as in bench/replay.py. Prints Markdown tables: the
summary (with the setting that keeps ordinary other speech within 1 %, found held out, and found on the
calibration half and judged held out), the grid of settings, and per condition and per source at the
program's setting.
"""

import argparse
import collections
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hear_trace  # noqa: E402
import replay  # noqa: E402

SETTINGS = list(range(0, 90, 10)) + [85] + list(range(90, 101))
SOUND_ALIKES = {"oog:exit-near", "oog:sound-alike"}
PLUS_WORD = {"oog:plus-word"}
MOST_ACCEPTED = 1.0  # % of ordinary other speech


def group(kind):
    return "sound-alikes" if kind in SOUND_ALIKES else "plus-word" if kind in PLUS_WORD else "ordinary"


def tally(rows, accepted):
    """Per item said: commands heard, other phrases accepted in all and by group, false EXITs on them, and
    talk alarms."""
    items = collections.defaultdict(list)
    for r in rows:
        items[(r["recording"], r["item_start"], r["truth_kind"])].append(r)
    t = collections.Counter()
    for (_, _, kind), said in items.items():
        taken = [r for r in said if id(r) in accepted]
        if kind == "command":
            t["commands"] += 1
            t["heard"] += bool(taken) and all(replay.right(r) for r in taken)
        elif kind.startswith("oog"):
            t["oog"] += 1
            t["accepted"] += bool(taken)
            t["oog " + group(kind)] += 1
            t["accepted " + group(kind)] += bool(taken)
            t["false exit"] += any(hear_trace.heard(r) == "exit" for r in taken)
        elif kind == "talk":
            t["alarms"] += len(taken)
    return t


def pct(a, b):
    return 100.0 * a / b if b else float("nan")


class Model:
    """One model's dump and its verdicts at every setting of the grid."""

    def __init__(self, name, path, hear, sets, talk_hours):
        self.name, self.path, self.talk_hours = name, path, talk_hours
        self.rows = replay.read(path)
        self.accepted = {}
        for setting in SETTINGS + [None]:
            decided = replay.verdicts(hear, path, self.rows, setting, sets, name)
            if setting is None:
                setting = self.default = int(decided[0][1].fields["setting"])
            self.accepted[setting] = {id(r) for r, v in decided if v.decision == "accept"}

    def rows_of(self, half, talker=False, **where):
        return [r for r in self.rows if r["half"] == half and (r["condition"] == "talker10") == talker
                and all(r[k] == v for k, v in where.items())]

    def tally(self, setting, half, talker=False, **where):
        return tally(self.rows_of(half, talker, **where), self.accepted[setting])

    def talk_alarms_per_hour(self, setting, half):
        rows = [r for r in self.rows if r["half"] == half and r["truth_kind"] == "talk"]
        return tally(rows, self.accepted[setting])["alarms"] / self.talk_hours[half]

    def within(self, half):
        """The lowest setting of the grid at which the half accepts at most MOST_ACCEPTED % of its ordinary
        other speech (all but the talker), or None."""
        for s in SETTINGS:
            t = self.tally(s, half)
            if pct(t["accepted ordinary"], t["oog ordinary"]) <= MOST_ACCEPTED:
                return s
        return None


def heard_and_accepted(t):
    return f"{pct(t['heard'], t['commands']):.1f} / {pct(t['accepted'], t['oog']):.1f}"


def share(t, group):
    return f"{pct(t['accepted ' + group], t['oog ' + group]):.1f}"


def at_within(m, half):
    """The setting chosen on `half` (within 1 % of ordinary other speech), and what the held-out half hears
    there: commands heard, ordinary other speech and sound-alikes accepted."""
    s = m.within(half)
    if s is None:
        return ["none", "", "", ""]
    t = m.tally(s, "report")
    return [str(s), f"{pct(t['heard'], t['commands']):.1f}", share(t, "ordinary"), share(t, "sound-alikes")]


def summary(models):
    print("### Held out, all but the talker, %\n")
    print("At the program's setting: commands heard, other phrases accepted (all, then by group), false EXITs "
          "on them; talk alarms per hour; another talker (commands heard / other phrases accepted). Then the "
          "lowest setting that accepts at most 1 % of ordinary other speech, found held out and found on the "
          "calibration half, each with the held-out commands heard, ordinary speech and sound-alikes "
          "accepted there. Last, the calibration half at the program's setting.\n")
    head = ["", "commands", "other", "sound-alikes", "command and more", "ordinary", "false EXIT",
            "talk alarms/h", "talker", "1 %: setting", "commands", "ordinary", "sound-alikes",
            "on calibration: setting", "commands", "ordinary", "sound-alikes", "calibration half"]
    print("| " + " | ".join(head) + " |\n|" + "---|" * len(head))
    for m in models:
        d = m.default
        t, talker, cal = m.tally(d, "report"), m.tally(d, "report", True), m.tally(d, "calibration")
        cells = [m.name, f"{pct(t['heard'], t['commands']):.1f}", f"{pct(t['accepted'], t['oog']):.1f}",
                 share(t, "sound-alikes"), share(t, "plus-word"), share(t, "ordinary"), str(t["false exit"]),
                 f"{m.talk_alarms_per_hour(d, 'report'):.1f}", heard_and_accepted(talker)]
        cells += at_within(m, "report") + at_within(m, "calibration") + [heard_and_accepted(cal)]
        print("| " + " | ".join(cells) + " |")
    print()


def sweep(models):
    print("### The setting, held out, all but the talker (commands heard / sound-alikes / ordinary other "
          "speech accepted, %)\n")
    print("| setting | " + " | ".join(m.name for m in models) + " |\n|" + "---|" * (len(models) + 1))
    for s in SETTINGS:
        cells = []
        for m in models:
            t = m.tally(s, "report")
            cells.append(f"{pct(t['heard'], t['commands']):.1f} / {pct(t['accepted sound-alikes'], t['oog sound-alikes']):.1f}"
                         f" / {pct(t['accepted ordinary'], t['oog ordinary']):.1f}")
        print(f"| {s}{' *' if s == models[0].default else ''} | " + " | ".join(cells) + " |")
    print()


def breakdown(models, key):
    print(f"### Held out by {key}, at the program's setting (commands heard / other phrases accepted, %"
          + (", all but the talker)" if key == "source" else ")") + "\n")
    print(f"| {key} | " + " | ".join(m.name for m in models) + " |\n|" + "---|" * (len(models) + 1))
    values = sorted({r[key] for r in models[0].rows if r["half"] == "report"})
    for v in values:
        talker = key == "condition" and v == "talker10"
        print(f"| {v} | " + " | ".join(heard_and_accepted(m.tally(m.default, "report", talker, **{key: v}))
                                       for m in models) + " |")
    print()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--manifest", required=True, help="the development set's manifest (for the talk's hours)")
    ap.add_argument("dumps", nargs="+", metavar="MODEL=DUMP")
    ap.add_argument("--hear", default=os.path.join(replay.REPO, "build", "tools", "orvane-hear"))
    ap.add_argument("--set", action="append", default=[], metavar="STAGE.NAME=VALUE",
                    help="a setting for orvane-hear --replay (repeatable)")
    args = ap.parse_args()
    with open(args.manifest, encoding="utf-8") as f:
        recordings = json.load(f)["recordings"]
    talk_hours = collections.Counter()
    for r in recordings:
        if r["part"] == "talk":
            talk_hours[r["half"]] += r["duration"] / 3600
    models = []
    for given in args.dumps:
        name, eq, path = given.partition("=")
        if not eq:
            ap.error(f"{given}: a dump is given as MODEL=DUMP")
        models.append(Model(name, path, args.hear, args.set, talk_hours))
    summary(models)
    sweep(models)
    breakdown(models, "condition")
    breakdown(models, "source")


if __name__ == "__main__":
    main()
