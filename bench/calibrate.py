#!/usr/bin/python3
"""Dumps the recognizer's evidence for every utterance of one half of the speech set, labelled with what
was really said: the material for tuning the rejection. Runs orvane-hear with its trace on.

    bench/calibrate.py --hear build/tools/orvane-hear --out bench/out [--half calibration] > evidence.tsv
"""

import argparse
import os
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import decoders  # noqa: E402
import speechset  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--repo", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument("--out", required=True)
    ap.add_argument("--hear", required=True)
    ap.add_argument("--half", default="calibration", choices=["calibration", "report", "all"])
    ap.add_argument("--jobs", type=int, default=2)
    args = ap.parse_args()

    _, _, recordings, _, _ = speechset.build(args.repo, args.out, args.jobs)
    recordings = [r for r in recordings if args.half in ("all", r.half)]
    trace_dir = os.path.join(args.out, "trace")
    hear = decoders.Orvane(args.hear, os.path.join(args.repo, "bench", "commands.txt"), threshold=99,
                           trace=True, trace_dir=trace_dir)
    with ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(lambda r: hear.run(r.wav), recordings))

    print("voice\tcondition\tpart\ttruth_kind\ttruth\tstart\tend\theard\tmargin\tconfidence\twords\tphones\t"
          "frames\textra")
    for rec in recordings:
        path = os.path.join(trace_dir, os.path.basename(rec.wav)[:-4] + ".trace.tsv")
        with open(path) as f:
            for line in f:
                cells = line.rstrip("\n").split("\t")
                if len(cells) < 4:
                    continue
                start, end = float(cells[0]), float(cells[1])
                fields = dict(c.split("=", 1) for c in cells[3:] if "=" in c)
                kind, truth, best = "silence", "", 0.0
                for it in rec.items:
                    o = min(end, it.end + 0.3) - max(start, it.start - 0.3)
                    if o > best:
                        kind, truth, best = it.kind, it.phrase or it.text, o
                if kind == "warmup":
                    continue
                heard = fields.get("heard", "[]").strip("[]")
                extra = " ".join(f"{k}={v}" for k, v in fields.items()
                                 if k not in ("heard", "margin", "confidence", "words", "phones", "frames"))
                print(f"{rec.voice}\t{rec.condition}\t{rec.part}\t{kind}\t{truth}\t{start:.3f}\t{end:.3f}\t"
                      f"{heard}\t{fields.get('margin', '')}\t{fields.get('confidence', '')}\t"
                      f"{fields.get('words', '')}\t{fields.get('phones', '')}\t{fields.get('frames', '')}\t{extra}")


if __name__ == "__main__":
    main()
