#!/usr/bin/python3
"""Joins two models' traces of the same recordings into the traces a cascade of them would write with its
gate wide open, so that bench/gate.py and bench/models.py can judge the cascade without hearing the whole
development set with both models again:

    bench/evidence.py ... --model base.en --traces base/ > /dev/null
    bench/evidence.py ... --model small.en --traces small/ > /dev/null
    bench/join_traces.py base/ small/ joined/
    bench/evidence.py --manifest DIR/manifest.json --from-traces joined/ > cascade.tsv

Utterance by utterance, where both traces have one with the same span (the pipeline cuts the audio alike
while the two models' verdicts agree): the second model's cells, gate=open, and the first model's cells
with first_ before their names, as WhisperCascade writes them. Utterances only one of the traces has are
left out; how many is printed.
"""

import os
import sys

PREFIX = "first_"


def trace_lines(path):
    """The trace lines of one recording's trace, by their span (start and end as printed)."""
    lines = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if len(cells) > 3 and "=" in cells[3]:
                lines[(cells[0], cells[1])] = cells
    return lines


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    first_dir, second_dir, out_dir = sys.argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    joined = total = 0
    for name in sorted(os.listdir(second_dir)):
        first_path = os.path.join(first_dir, name)
        if not os.path.exists(first_path):
            continue
        first, second = trace_lines(first_path), trace_lines(os.path.join(second_dir, name))
        with open(os.path.join(out_dir, name), "w", encoding="utf-8") as out:
            for span, cells in second.items():
                total += 1
                if span in first:
                    joined += 1
                    out.write("\t".join(cells + ["gate=open"] + [PREFIX + c for c in first[span][3:]]) + "\n")
    print(f"join_traces: {joined} of {total} utterances of the second model joined", file=sys.stderr)


if __name__ == "__main__":
    main()
