#!/usr/bin/python3
"""Dumps the recognizer's evidence for every utterance of the development set, labelled with what was
really said: the material for tuning and checking the rejection.

    bench/evidence.py --manifest DIR/manifest.json --hear build/tools/orvane-hear [--jobs 2] [--model NAME]
                      [--set STAGE.NAME=VALUE]... > evidence.tsv
    bench/evidence.py --manifest DIR/manifest.json --stock [--jobs 2] > stock.tsv
    bench/evidence.py --manifest DIR/manifest.json --from-traces TRACES > evidence.tsv

Runs orvane-hear with ORVANE_HEAR_TRACE=1 on every recording, with the recording's own command file (and
with --model and --set passed on to it: another speech model than the file's, another setting).
One row per traced utterance: where it came from (source, voice, condition, half, part, recording), the
item it overlaps most (its kind, text, command phrase and span; "silence" if it overlaps none), the
utterance's span and decision, whether the command it heard is the one said, and then every key=value
cell of the trace line as a column of its own, whatever keys the recognizer prints. Items that produced
no trace line at all (lost by the endpointer) get a row with the decision "none" and no evidence.
With --from-traces the traces are read from the files a run left in TRACES (bench.py's out/trace, or
--traces here), one RECORDING.trace.tsv each, instead of decoding again.
With --stock the same rows come from the stock decoder (bench/decoders.py, stock-jsgf) instead: one row per
utterance it reported, decision accept, its command in the column heard, and no evidence.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import decoders
import devset_plan
import hear_trace
from scoring import PAD

FIXED = ["source", "voice", "condition", "half", "part", "recording", "truth_kind", "truth_text",
         "truth_phrase", "item_start", "item_end", "start", "end", "decision", "correct"]


def best_item(items, start, end):
    """The index of the item whose padded span the utterance overlaps most, or None."""
    best, best_overlap = None, 0.0
    for i, it in enumerate(items):
        overlap = min(end, it["end"] + PAD) - max(start, it["start"] - PAD)
        if overlap > best_overlap:
            best, best_overlap = i, overlap
    return best


def run(hear, base, rec, threshold, traces, options=()):
    cmd = [hear] + (["--threshold", str(threshold)] if threshold is not None else []) + list(options)
    cmd += [os.path.join(base, rec["commands"]), os.path.join(base, rec["wav"])]
    p = subprocess.run(cmd, capture_output=True, text=True, env=dict(os.environ, ORVANE_HEAR_TRACE="1"))
    if p.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)} exited with {p.returncode}:\n{p.stderr[-2000:]}")
    if traces:
        with open(os.path.join(traces, rec["name"] + ".trace.tsv"), "w", encoding="utf-8") as f:
            f.write(p.stderr)
    return hear_trace.parse(p.stderr)


def run_stock(stock, base, rec):
    """The stock decoder's utterances of one recording, as trace lines that accept what it heard."""
    events = stock.run(os.path.join(base, rec["wav"]), os.path.join(base, rec["commands"])).events
    return [hear_trace.Utterance(e.start, e.end, "accept", {"heard": f"[{e.phrase}]"}) for e in events]


def read_trace(traces, rec):
    path = os.path.join(traces, rec["name"] + ".trace.tsv")
    if not os.path.exists(path):
        raise SystemExit(f"{path}: no trace of {rec['name']}")
    with open(path, encoding="utf-8") as f:
        return hear_trace.parse(f.read())


def traces_of(args, base, recs):
    """Every recording's trace, from orvane-hear, from a run's trace files or, with --stock, from the stock
    decoder."""
    if args.from_traces:
        return [read_trace(args.from_traces, r) for r in recs]
    if args.stock:
        with tempfile.TemporaryDirectory() as work:
            stock = decoders.StockGrammar(work)
            for commands in {r["commands"] for r in recs}:  # written before the decoders run in parallel
                stock.grammar(os.path.join(base, commands))
            with ThreadPoolExecutor(args.jobs) as pool:
                return list(pool.map(lambda r: run_stock(stock, base, r), recs))
    with ThreadPoolExecutor(args.jobs) as pool:
        return list(pool.map(lambda r: run(args.hear, base, r, args.threshold, args.traces, hear_options(args)),
                             recs))


def hear_options(args):
    """orvane-hear's options for the run: the model and the settings given."""
    return (["--model", args.model] if args.model else []) + [a for s in args.set for a in ("--set", s)]


def rows_of(rec, trace):
    """Labelled rows of one recording: its traced utterances, then the items no utterance touched."""
    items = rec["items"]
    rows, touched = [], set()
    for u in trace:
        i = best_item(items, u.start, u.end)
        it = items[i] if i is not None else {"kind": "silence", "text": "", "phrase": "", "start": "", "end": ""}
        if it["kind"] == "warmup":
            continue
        touched.add(i)
        correct = ""
        if it["kind"] == "command" and "heard" in u.fields:
            correct = "1" if hear_trace.heard(u.fields) == hear_trace.words(it["phrase"]) else "0"
        rows.append((_head(rec, it) + [f"{u.start:.3f}", f"{u.end:.3f}", u.decision, correct], u.fields))
    for i, it in enumerate(items):
        if i not in touched and it["kind"] not in ("warmup", "talk"):
            rows.append((_head(rec, it) + ["", "", "none", ""], {}))
    return rows


def _head(rec, it):
    return [rec["source"], rec["voice"], rec["condition"], rec["half"], rec["part"], rec["name"], it["kind"],
            it["text"], it["phrase"], str(it["start"]), str(it["end"])]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--hear", help="the orvane-hear executable (needed unless --stock)")
    ap.add_argument("--stock", action="store_true", help="the stock decoder's utterances instead of orvane-hear's")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--threshold", type=int, help="passed to orvane-hear as --threshold")
    ap.add_argument("--model", help="passed to orvane-hear as --model: this speech model, not the command file's")
    ap.add_argument("--set", action="append", default=[], metavar="STAGE.NAME=VALUE",
                    help="passed to orvane-hear as --set (repeatable)")
    ap.add_argument("--half", choices=["calibration", "report"], help="only this half")
    ap.add_argument("--source", help=f"only these sources (comma-separated: {', '.join(devset_plan.SOURCES)})")
    ap.add_argument("--condition", help="only these conditions (comma-separated)")
    ap.add_argument("--traces", help="also keep each recording's raw trace in this directory")
    ap.add_argument("--from-traces", help="read each recording's trace from this directory instead of decoding")
    args = ap.parse_args()
    if not args.hear and not args.stock and not args.from_traces:
        ap.error("--hear is needed (or --stock, or --from-traces)")

    with open(args.manifest, encoding="utf-8") as f:
        manifest = json.load(f)
    base = os.path.dirname(os.path.abspath(args.manifest))
    recs = [r for r in manifest["recordings"]
            if (not args.half or r["half"] == args.half)
            and (not args.source or r["source"] in args.source.split(","))
            and (not args.condition or r["condition"] in args.condition.split(","))]
    if args.traces:
        os.makedirs(args.traces, exist_ok=True)
    traces = traces_of(args, base, recs)
    rows = [row for rec, trace in zip(recs, traces) for row in rows_of(rec, trace)]
    keys = []
    for _, fields in rows:
        keys += [k for k in fields if k not in keys]
    out = sys.stdout
    out.write("\t".join(FIXED + keys) + "\n")
    for head, fields in rows:
        out.write("\t".join(head + [fields.get(k, "") for k in keys]) + "\n")
    print(f"evidence: {len(rows)} rows from {len(recs)} recordings", file=sys.stderr)


if __name__ == "__main__":
    main()
