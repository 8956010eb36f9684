#!/usr/bin/python3
"""What each speech model costs on the development set's recordings, on two cores: CPU per second of talk
and of command-dense speech, start-up, peak memory, and how long a hearing takes in wall-clock time.

    bench/model_cost.py --manifest DIR/manifest.json --hear build/tools/orvane-hear \\
                        base.en small.en base.en+small.en small.en:whisper.threads=2 [--cores 0,1 2,3]
                        [--every-talk 2] [--every-phrases 8]

Each argument is a model as orvane-hear --model takes it, then optionally settings for the run after colons
(`small.en:whisper.threads=2`). Every recording of the sample is heard once per model by orvane-hear,
traced, pinned with taskset to one pair of the cores given (the pairs run side by side, one recording each
at a time). The sample: every Nth held-out talk recording and every Nth held-out phrases recording (one
command or other phrase every 1.0-1.6 s: command-dense speech). CPU comes from the kernel's accounting of
the process, its start-up (the median of three runs on one second of room noise) taken out; peak memory
from GNU time. A hearing's time is the trace's hear_ms (wall-clock) and hear_cpu_ms (the hearing thread's
CPU); an event's latency on two cores is the endpointer's wait after the end of speech (audio time, which
live audio takes in real time) and the wall-clock time of every hearing of that utterance up to the one
reported.
"""

import argparse
import json
import os
import queue
import statistics
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import decoders  # noqa: E402
import hear_trace  # noqa: E402


class Variant:
    def __init__(self, given):
        self.label = given
        self.model, *self.sets = given.split(":")

    def command(self, hear, cores):
        cmd = ["taskset", "-c", cores, hear, "--model", self.model]
        return cmd + [a for s in self.sets for a in ("--set", s)]


def run(variant, hear, cores, commands, wav):
    """orvane-hear on one recording: its events, CPU, peak memory and traced utterances."""
    stdout, cpu, rss, _, stderr = decoders._run(variant.command(hear, cores) + [commands, wav],
                                                dict(os.environ, ORVANE_HEAR_TRACE="1"))
    events = [line.split("\t") for line in stdout.splitlines()]
    return events, cpu, rss, hear_trace.parse(stderr)


def latencies(events, trace):
    """Each event's wait after the end of speech: the endpointer's (decided - end) and the wall-clock time
    of the hearings of its utterance (the trace lines of its end) up to the one reported."""
    out = []
    for start, end, decided, _ in events:
        spent = 0.0
        for u in trace:
            if f"{u.end:.3f}" != end:
                continue
            spent += float(u.fields["hear_ms"]) / 1000
            if u.decision == "accept":
                break
        out.append(float(decided) - float(end) + spent)
    return out


def measure(variant, hear, pairs, base, sample, short):
    """Runs the sample on the pairs of cores, one recording a pair at a time."""
    startup = statistics.median(run(variant, hear, pairs[0], short[0], short[1])[1] for _ in range(3))
    jobs, results = queue.Queue(), []
    for rec in sample:
        jobs.put(rec)

    def worker(cores):
        while True:
            try:
                rec = jobs.get_nowait()
            except queue.Empty:
                return
            out = run(variant, hear, cores, os.path.join(base, rec["commands"]), os.path.join(base, rec["wav"]))
            results.append((rec, out))

    threads = [threading.Thread(target=worker, args=(cores,)) for cores in pairs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return startup, results


def cpu_per_second(results, part, startup):
    rs = [(rec, out) for rec, out in results if rec["part"] == part]
    return sum(out[1] - startup for _, out in rs) / sum(rec["duration"] for rec, _ in rs)


def quantile(xs, q):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(q * (len(xs) - 1))))] if xs else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--hear", required=True)
    ap.add_argument("variants", nargs="+", metavar="MODEL[:STAGE.NAME=VALUE]...")
    ap.add_argument("--cores", nargs="+", default=["0,1"], help="pairs of cores, each pair running one recording")
    ap.add_argument("--every-talk", type=int, default=2)
    ap.add_argument("--every-phrases", type=int, default=8)
    args = ap.parse_args()
    with open(args.manifest, encoding="utf-8") as f:
        manifest = json.load(f)
    base = os.path.dirname(os.path.abspath(args.manifest))
    held = [r for r in manifest["recordings"] if r["half"] == "report"]
    sample = ([r for r in held if r["part"] == "talk"][::args.every_talk]
              + [r for r in held if r["part"] == "phrases"][::args.every_phrases])
    commands = os.path.join(base, sample[0]["commands"])
    short = (commands, os.path.join(base, manifest["short"]))
    minutes = {p: sum(r["duration"] for r in sample if r["part"] == p) / 60 for p in ("talk", "phrases")}
    print(f"{len(sample)} held-out recordings: {minutes['talk']:.1f} min of talk, {minutes['phrases']:.1f} min "
          f"of command-dense speech; cores {' '.join(args.cores)}; load before {os.getloadavg()[0]:.1f}\n")
    print("| model | CPU s per s of talk | CPU s per s, command-dense | start-up CPU s | peak memory MiB | "
          "hearing wall ms, median (p90) | hearing CPU ms, median | hearings per min of talk | "
          "event latency on two cores, median (p90) ms |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for v in [Variant(given) for given in args.variants]:
        startup, results = measure(v, args.hear, args.cores, base, sample, short)
        hearings = [u for rec, out in results if rec["part"] == "phrases" for u in out[3]]
        wall = [float(u.fields["hear_ms"]) for u in hearings]
        cpu = [float(u.fields["hear_cpu_ms"]) for u in hearings]
        talk_hearings = sum(len(out[3]) for rec, out in results if rec["part"] == "talk")
        waits = [w * 1000 for rec, out in results if rec["part"] == "phrases" for w in latencies(out[0], out[3])]
        peak = max(out[2] for _, out in results) / 1024
        print(f"| {v.label} | {cpu_per_second(results, 'talk', startup):.3f} | "
              f"{cpu_per_second(results, 'phrases', startup):.3f} | {startup:.2f} | {peak:.0f} | "
              f"{statistics.median(wall):.0f} ({quantile(wall, 0.9):.0f}) | {statistics.median(cpu):.0f} | "
              f"{talk_hearings / minutes['talk']:.1f} | {statistics.median(waits):.0f} ({quantile(waits, 0.9):.0f}) |",
              flush=True)
    print(f"\nload after {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
