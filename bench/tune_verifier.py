#!/usr/bin/python3
"""Shows what a table of required margins (the verifier's knots) does on the evidence bench/calibrate.py
dumped: command accuracy, out-of-grammar false accepts, false EXITs and talk alarms per half, at a few
settings. Mirrors UtteranceVerifier's rule: an utterance matched to a command is reported at setting s
when its margin reaches the margin required at s, interpolated linearly between knots; one-word commands
have their own knots.

    bench/calibrate.py --hear build/tools/orvane-hear --out bench/out --half all > evidence.tsv
    bench/tune_verifier.py evidence.tsv
"""

import csv
import sys

# Keep in step with speech/UtteranceVerifier.cpp.
PHRASE_KNOTS = [(1, -30.0), (25, -15.0), (50, -7.0), (75, -3.0), (90, -1.0), (99, 0.5), (100, 5.0)]
ONE_WORD_KNOTS = [(1, -30.0), (25, -15.0), (50, -5.0), (75, -1.0), (90, 2.0), (99, 4.5), (100, 12.0)]


def required(setting, words, knots_phrase=PHRASE_KNOTS, knots_word=ONE_WORD_KNOTS):
    knots = knots_word if words <= 1 else knots_phrase
    setting = max(knots[0][0], min(100, setting))
    for (s0, m0), (s1, m1) in zip(knots, knots[1:]):
        if s0 <= setting <= s1:
            return m0 + (m1 - m0) * (setting - s0) / (s1 - s0)
    return knots[-1][1]


def main():
    import os

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import speechset

    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
    half_of = {v.name: v.half for v in speechset.read_voices(os.path.join(repo, "bench", "phrases"))}
    n_commands = len(speechset.read_commands(os.path.join(repo, "bench", "commands.txt")))
    # Commands that produced no utterance at all count too: two takes per voice in three conditions.
    commands_per_half = {h: n_commands * 2 * 3 * sum(1 for x in half_of.values() if x == h)
                         for h in set(half_of.values())}
    oog_per_half = {h: sum(1 for r in rows if half_of[r["voice"]] == h and r["truth_kind"].startswith("oog"))
                    for h in commands_per_half}
    print("half         setting   acc %   OOG FA %   false EXIT   talk events")
    for h in sorted(commands_per_half):
        for s in (1, 25, 50, 75, 90, 95, 99, 100):
            acc = fa = ex = talk = 0
            for r in rows:
                if half_of[r["voice"]] != h or not r["heard"]:
                    continue
                if float(r["margin"]) < required(s, int(r["words"])):
                    continue
                if r["truth_kind"] == "command" and r["heard"].upper() == r["truth"].upper():
                    acc += 1
                elif r["truth_kind"].startswith("oog"):
                    fa += 1
                    ex += r["heard"].upper() == "EXIT"
                elif r["part"] == "talk":
                    talk += 1
            print(f"{h:12} {s:7d} {100 * acc / commands_per_half[h]:7.1f} {100 * fa / oog_per_half[h]:10.1f} "
                  f"{ex:12d} {talk:13d}")


if __name__ == "__main__":
    main()
