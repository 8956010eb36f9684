#!/usr/bin/python3
"""The recognition benchmark: writes the development set (bench/devset.py), runs orvane-hear and the
stock PocketSphinx decoder on the same recordings, scores them per condition, source and half, and
writes tables, a Markdown report and a plot.

Run it through bench/run.sh, which builds what it needs first."""

import argparse
import json
import os
import shutil
import statistics
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import decoders  # noqa: E402
import report  # noqa: E402
import scoring  # noqa: E402
import devset  # noqa: E402
import devset_plan  # noqa: E402
import hear_trace  # noqa: E402

SWEEP = list(range(0, 101))
# Every this many recordings one is decoded again untraced, for the CPU figure.
CPU_SAMPLE_EVERY = 4


def run_all(jobs, work, log):
    """Runs every (decoder, recording) pair, jobs at a time. Returns {(decoder name, wav): Run}."""
    results = {}
    done = [0]
    t0 = time.monotonic()

    def one(job):
        dec, rec = job
        r = dec.run(rec.wav, rec.commands)
        done[0] += 1
        if done[0] % 25 == 0 or done[0] == len(work):
            log(f"  {done[0]}/{len(work)} decodes, {time.monotonic() - t0:.0f} s")
        return (dec.name, rec.wav), r

    with ThreadPoolExecutor(jobs) as pool:
        for key, r in pool.map(one, work):
            results[key] = r
    return results


def cpu_per_second(decoder, recordings, results, startup_cpu):
    """CPU seconds per second of audio over the recordings, start-up taken out."""
    rs = [results[(decoder.name, rec.wav)] for rec in recordings]
    return (sum(r.cpu for r in rs) - len(rs) * startup_cpu) / sum(rec.duration for rec in recordings)


def tallies(name, recordings, results):
    """Per-recording tallies of one decoder, with the recording's CPU time."""
    out = []
    for rec in recordings:
        r = results[(name, rec.wav)]
        t = scoring.score(rec, r.events)
        t.cpu, t.runs = r.cpu, 1
        out.append((rec, t))
    return out


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--repo", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument("--out", required=True, help="directory for audio, logs and the report")
    ap.add_argument("--hear", required=True, help="the orvane-hear executable")
    ap.add_argument("--program", help="the orvane executable, for the start-up and memory bench")
    ap.add_argument("--bare", help="the bare Qt window executable, for the start-up bench")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--startup-runs", type=int, default=7)
    ap.add_argument("--no-sweep", action="store_true", help="skip the 0-100 sweep")
    ap.add_argument("--no-stock", action="store_true", help="skip the stock decoder")
    ap.add_argument("--quick", action="store_true", help="the development set's small subset, for a quick look")
    ap.add_argument("--sources", help=f"only these sources (comma-separated: {', '.join(devset_plan.SOURCES)})")
    ap.add_argument("--conditions", help="only these conditions (comma-separated), for a quick look")
    ap.add_argument("--publish", action="store_true",
                    help="copy the report and plot to bench/results/ and into bench/README.md")
    return ap.parse_args()


def development_set(args, log):
    """Writes the development set (or what of it changed); returns its manifest and the recordings asked for."""
    log("writing the development set")
    manifest_path = os.path.join(args.out, "devset", "manifest.json")
    devset.build(os.path.dirname(manifest_path), args.quick, args.jobs, log,
                 args.sources.split(",") if args.sources else devset_plan.SOURCES)
    manifest, recordings = devset.load(manifest_path)
    if args.conditions:
        recordings = [r for r in recordings if r.condition in args.conditions.split(",")]
    log(f"  {len(recordings)} recordings, {sum(r.duration for r in recordings) / 60:.1f} min of audio")
    return manifest, recordings


def decoders_under_test(args, recordings):
    """Our recognizer, traced for the sweep over the setting, and the stock decoder unless left out."""
    hear_supports_threshold = decoders.supports_threshold(args.hear)
    settings = hear_trace.settings(args.hear, os.path.join(args.repo, "bench", "commands.txt"))
    operating_point = int(settings["whisper_decision.setting"])
    # Traced: besides the events at the operating point, the trace gives every utterance matched to a command with its
    # confidence, from which the sweep over the setting follows.
    ours = decoders.Orvane(args.hear, threshold=operating_point if hear_supports_threshold else None, name="orvane",
                           trace=not args.no_sweep, trace_dir=os.path.join(args.out, "trace"),
                           operating_point=operating_point)
    # The stock decoder is a peer outside the program, run where Debian's pocketsphinx is installed.
    stock = [] if args.no_stock or not shutil.which("pocketsphinx_continuous") else [decoders.StockGrammar(args.out)]
    for d in stock:  # the grammars are written before the decoders run in parallel
        for rec in recordings:
            d.grammar(rec.commands)
    return ours, [ours] + stock


def fixed_costs(decs, short, silence, commands_file, log):
    """Start-up cost in CPU (model and dictionary loading), so that it can be taken out of the per-second
    figures: three runs on one second of room noise each; and the CPU on two minutes of room noise."""
    log("measuring start-up CPU and silence CPU")
    cost = {}
    for d in decs:
        startup = statistics.median(d.run(short, commands_file).cpu for _ in range(3))
        sil = d.run(silence, commands_file)
        cost[d.name] = {"startup_cpu": startup, "silence_cpu_per_s": max(0.0, sil.cpu - startup) / (120 - 1),
                        "silence_events": len(sil.events), "silence_rss": sil.maxrss_kib}
    return cost


def sweep_setting(ours, recordings, results, log):
    """The tallies at every setting: an utterance is reported at setting s when its confidence (the highest
    setting at which it is still reported) reaches s, and at 0 whenever it matched a command. The events at
    the operating point derived that way must be those of the run itself. Returns the sweep, that check, and
    the tallies of every utterance matched to a command, verified or not: which commands the search finds."""
    sweep, command_lists, matched = {}, {}, None
    for p in SWEEP:
        derived = {}
        for rec in recordings:
            r = results[(ours.name, rec.wav)]
            commands = command_lists.setdefault(rec.commands, devset_plan.read_commands(rec.commands))
            keep = [decoders.Event(u.start, u.end, u.end, decoders.command_of(u.words, commands))
                    for u in r.utterances if p == 0 or u.confidence >= p]
            derived[(f"s{p}", rec.wav)] = decoders.Run(keep, 0.0, 0, 0.0)
        per_recording = tallies(f"s{p}", recordings, derived)
        sweep[p] = scoring.total(per_recording)
        if p == 0:
            matched = per_recording
    direct = sum(len(results[(ours.name, rec.wav)].events) for rec in recordings)
    swept = sum(1 for rec in recordings for u in results[(ours.name, rec.wav)].utterances
                if u.confidence >= ours.operating_point)
    if swept != direct:
        log(f"WARNING: the sweep derives {swept} events at {ours.operating_point}, the run has {direct}")
    return sweep, (swept, direct), matched


def add_run_costs(cost, decs, recordings, results):
    for d in decs:
        rs = [results[(d.name, rec.wav)] for rec in recordings]
        cost[d.name]["peak_rss_kib"] = max(r.maxrss_kib for r in rs)
        cost[d.name]["speech_cpu_per_s"] = cpu_per_second(d, recordings, results, cost[d.name]["startup_cpu"])


def untraced_cpu(args, ours, recordings, results, startup_cpu, log):
    """Traced, every utterance gets its full evidence; the program spares the search for the margin where no
    margin could get an utterance reported. So its CPU per second is measured untraced, on a sample."""
    sample = recordings[::CPU_SAMPLE_EVERY]
    log(f"measuring CPU untraced on {len(sample)} recordings")
    plain = decoders.Orvane(args.hear, threshold=ours.threshold, name="orvane-untraced")
    plain_results = run_all(args.jobs, [(plain, rec) for rec in sample], log)
    for rec in sample:
        if plain_results[(plain.name, rec.wav)].events != results[(ours.name, rec.wav)].events:
            log(f"WARNING: {rec.name}: the untraced run reports other events than the traced one")
    return cpu_per_second(plain, sample, plain_results, startup_cpu)


def measure_startup(args, commands_file, log):
    """Start-up against a bare Qt window, and memory while listening; None without the two programs."""
    if not (args.program and args.bare):
        return None
    import startup as startup_bench

    log("timing start-up of the program against a bare Qt window")
    return startup_bench.measure(args.program, args.bare, commands_file, args.startup_runs, args.out, log)


def write_report(args, data, per, sweep, log):
    text, markdown = report.render(data)
    print(text)
    with open(os.path.join(args.out, "REPORT.md"), "w") as f:
        f.write(markdown)
    with open(os.path.join(args.out, "SUMMARY.md"), "w") as f:
        f.write(data.summary_md)
    if sweep:
        report.plot(sweep, data.operating_point, per["orvane"], per.get("stock-jsgf"),
                    os.path.join(args.out, "accuracy_vs_false_accepts.png"))
    with open(os.path.join(args.out, "summary.json"), "w") as f:
        json.dump(report.summary(data), f, indent=1)
    if args.publish:
        report.publish(args.out, os.path.join(args.repo, "bench"))
    log(f"report in {os.path.join(args.out, 'REPORT.md')}; total wall time {data.wall:.0f} s")


def main():
    args = parse_args()
    t_start = time.monotonic()
    os.makedirs(args.out, exist_ok=True)

    def log(msg):
        print(f"[{time.monotonic() - t_start:6.0f} s] {msg}", file=sys.stderr, flush=True)

    manifest, recordings = development_set(args, log)
    base = os.path.join(args.out, "devset")
    commands_file = os.path.join(args.repo, "bench", "commands.txt")
    ours, decs = decoders_under_test(args, recordings)
    cost = fixed_costs(decs, os.path.join(base, manifest["short"]), os.path.join(base, manifest["silence"]),
                       commands_file, log)
    log(f"decoding with {', '.join(d.name for d in decs)}")
    results = run_all(args.jobs, [(d, rec) for d in decs for rec in recordings], log)
    sweep, sweep_check, matched = ({}, None, None) if args.no_sweep else sweep_setting(ours, recordings, results,
                                                                                        log)
    per = {d.name: tallies(d.name, recordings, results) for d in decs}
    add_run_costs(cost, decs, recordings, results)
    if ours.trace:
        cost[ours.name]["speech_cpu_per_s"] = untraced_cpu(args, ours, recordings, results,
                                                           cost[ours.name]["startup_cpu"], log)
    startup = measure_startup(args, commands_file, log)
    voices = sorted({(r.source, r.voice, r.half) for r in recordings}, key=lambda v: (v[0], v[2], v[1]))
    conditions = [c["name"] for c in manifest["conditions"] if any(r.condition == c["name"] for r in recordings)]
    data = report.Data(voices=voices, conditions=conditions, recordings=recordings, decoders=[d.name for d in decs],
                       per=per, cost=cost, sweep=sweep, startup=startup, operating_point=ours.operating_point,
                       wall=time.monotonic() - t_start, audio_minutes=sum(r.duration for r in recordings) / 60,
                       sweep_check=sweep_check, matched=matched)
    write_report(args, data, per, sweep, log)


if __name__ == "__main__":
    main()
