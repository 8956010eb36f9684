"""Tables (terminal and Markdown), the bar check and the plot of the benchmark."""

import dataclasses
import math
import os

import scoring


@dataclasses.dataclass
class Data:
    voices: list
    recordings: list
    decoders: list
    per: dict  # decoder -> [(recording, tally)]
    cost: dict  # decoder -> cpu and memory figures
    sweep: dict  # setting -> tally (orvane)
    startup: dict
    operating_point: int
    wall: float
    audio_minutes: float
    sweep_check: tuple = None  # (events at the operating point derived from the sweep, direct)
    summary_md: str = ""


def _f(x, fmt="{:.1f}"):
    if x is None or (isinstance(x, float) and math.isnan(x)):
        return "n/a"
    return fmt.format(x)


def _ratio(a, b):
    if a is None or b is None or isinstance(a, str) or isinstance(b, str):
        return "n/a"
    if math.isnan(a) or math.isnan(b) or b == 0:
        return "n/a"
    return f"{a / b:.2f}x"


def _table(headers, rows):
    """Rows of strings as a terminal table and as a Markdown table."""
    widths = [max(len(str(r[i])) for r in [headers] + rows) for i in range(len(headers))]
    line = lambda r: "  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w)
                               for i, (c, w) in enumerate(zip(r, widths)))
    text = [line(headers), "  ".join("-" * w for w in widths)] + [line(r) for r in rows]
    md = ["| " + " | ".join(headers) + " |", "|" + "|".join("---" if i == 0 else "---:"
                                                             for i in range(len(headers))) + "|"]
    md += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(text), "\n".join(md)


def _main_rows(data, pick, with_cost):
    tot = {d: scoring.total(data.per[d], pick) for d in data.decoders}
    c = data.cost

    def row(label, fn, fmt="{:.1f}", ratio=True):
        vals = [fn(d) for d in data.decoders]
        r = [label] + [_f(v, fmt) if not isinstance(v, str) else v for v in vals]
        if "stock-jsgf" in tot:
            r.append(_ratio(vals[0], vals[data.decoders.index("stock-jsgf")]) if ratio else "")
        return r

    rows = [
        row("command accuracy %", lambda d: tot[d].accuracy()),
        row("  commands", lambda d: tot[d].commands, "{:d}", False),
        row("  substituted", lambda d: tot[d].substituted, "{:d}", False),
        row("  repeated", lambda d: tot[d].repeated, "{:d}", False),
        row("  missed", lambda d: tot[d].missed, "{:d}", False),
        row("out-of-grammar false accepts %", lambda d: tot[d].false_accepts()),
        row("  out-of-grammar utterances", lambda d: tot[d].oog, "{:d}", False),
        row("false EXIT on out-of-grammar %", lambda d: tot[d].false_exit_rate(), "{:.2f}"),
        row("  false EXIT count", lambda d: tot[d].oog_exit, "{:d}", False),
        row("false alarms per hour of talk", lambda d: tot[d].alarms_per_hour()),
        row("  events in talk / talk minutes", lambda d: f"{tot[d].talk_events} / {tot[d].talk_seconds / 60:.1f}",
            ratio=False),
        row("false EXIT during talk", lambda d: tot[d].talk_exit, "{:d}", False),
        row("events in silence", lambda d: tot[d].silence_events, "{:d}", False),
        row("latency median ms", lambda d: tot[d].latency(50) * 1000, "{:.0f}"),
        row("latency p90 ms", lambda d: tot[d].latency(90) * 1000, "{:.0f}"),
    ]
    if with_cost:
        rows += [
            row("CPU s per s of speech", lambda d: c[d]["speech_cpu_per_s"], "{:.4f}"),
            row("CPU s per s of silence", lambda d: c[d]["silence_cpu_per_s"], "{:.4f}"),
            row("start-up CPU s", lambda d: c[d]["startup_cpu"], "{:.3f}"),
            row("peak memory MiB", lambda d: c[d]["peak_rss_kib"] / 1024, "{:.1f}"),
        ]
    return rows, tot


def bars(data):
    t = scoring.total(data.per["orvane"])
    c = data.cost["orvane"]
    out = [
        ("command accuracy", ">= 93 %", f"{t.accuracy():.1f} %", t.accuracy() >= 93),
        ("out-of-grammar false accepts", "<= 5 %", f"{t.false_accepts():.1f} %", t.false_accepts() <= 5),
        ("false alarms per hour of talk", "<= 10", f"{t.alarms_per_hour():.1f}", t.alarms_per_hour() <= 10),
        ("false EXIT during talk", "0", f"{t.talk_exit}", t.talk_exit == 0),
        ("false EXIT on out-of-grammar", "<= 1 %", f"{t.false_exit_rate():.2f} % ({t.oog_exit})",
         t.false_exit_rate() <= 1),
        ("median latency", "<= 400 ms", f"{t.latency(50) * 1000:.0f} ms", t.latency(50) <= 0.4),
        ("CPU on speech", "<= 0.1 s/s", f"{c['speech_cpu_per_s']:.4f} s/s", c["speech_cpu_per_s"] <= 0.1),
        ("CPU on silence", "<= 1 % of a core", f"{100 * c['silence_cpu_per_s']:.2f} %",
         c["silence_cpu_per_s"] <= 0.01),
    ]
    if data.startup:
        s = data.startup
        out.append(("start-up vs bare Qt window", "<= 1.5x",
                    f"{s['ratio']:.2f}x ({s['program_ms']:.0f} / {s['bare_ms']:.0f} ms)", s["ratio"] <= 1.5))
        if s.get("listening_hwm_kib"):
            out.append(("program peak memory while listening", "<= 50 MiB",
                        f"{s['listening_hwm_kib'] / 1024:.1f} MiB", s["listening_hwm_kib"] <= 50 * 1024))
    return out


def render(data):
    texts, mds = [], []

    def section(title, headers, rows, note=None):
        t, m = _table(headers, rows)
        texts.append(f"\n== {title}\n{t}")
        mds.append(f"\n### {title}\n\n" + (note + "\n\n" if note else "") + m)

    heads = ["figure"] + data.decoders + (["orvane / stock-jsgf"] if "stock-jsgf" in data.decoders else [])
    rows, _ = _main_rows(data, lambda rec: True, True)
    section(f"Totals, full set, setting {data.operating_point}", heads, rows,
            "All voices, all four recording conditions (clean, two noise levels, raw). The stock decoder's latency is the end of its last "
            "segment, the earliest it can have decided: a lower bound.")
    rows, _ = _main_rows(data, lambda rec: rec.half == "report", False)
    section("Report half (held out from calibration)", heads, rows)
    rows, _ = _main_rows(data, lambda rec: rec.half == "calibration", False)
    section("Calibration half", heads, rows)

    section("Bars (full set, setting 99)", ["bar", "target", "measured", "met"],
            [[a, b, c, "yes" if d else "NO"] for a, b, c, d in bars(data)])

    # Per voice and per condition, ours beside the stock grammar decoder.
    others = [d for d in data.decoders if d != "orvane"][:1]
    heads = ["voice", "half", "acc %", "subst", "miss", "OOG FA %", "false EXIT", "alarms/h", "lat med ms"]
    heads += [f"{o} acc %" for o in others] + [f"{o} OOG FA %" for o in others]
    rows = []
    for v in data.voices:
        t = scoring.total(data.per["orvane"], lambda rec: rec.voice == v.name)
        r = [v.name, v.half, _f(t.accuracy()), t.substituted, t.missed, _f(t.false_accepts()),
             t.oog_exit + t.talk_exit, _f(t.alarms_per_hour()), _f(t.latency(50) * 1000, "{:.0f}")]
        so = [scoring.total(data.per[o], lambda rec: rec.voice == v.name) for o in others]
        r += [_f(s.accuracy()) for s in so] + [_f(s.false_accepts()) for s in so]
        rows.append(r)
    section("Per voice (orvane, all conditions)", heads, rows)

    rows = []
    for cond in [c for c, _ in __import__("speechset").CONDITIONS if any(r.condition == c for r in data.recordings)]:
        t = scoring.total(data.per["orvane"], lambda rec: rec.condition == cond)
        r = [cond, "", _f(t.accuracy()), t.substituted, t.missed, _f(t.false_accepts()),
             t.oog_exit + t.talk_exit, _f(t.alarms_per_hour()), _f(t.latency(50) * 1000, "{:.0f}")]
        so = [scoring.total(data.per[o], lambda rec: rec.condition == cond) for o in others]
        r += [_f(s.accuracy()) for s in so] + [_f(s.false_accepts()) for s in so]
        rows.append(r)
    section("Per noise condition", ["condition"] + heads[1:], rows)

    kinds = sorted({k for _, t in data.per["orvane"] for k in t.oog_by_kind})
    rows = []
    for k in kinds:
        r = [k[4:]]
        for d in data.decoders:
            n, acc = scoring.total(data.per[d]).oog_by_kind.get(k, [0, 0])
            r.append(f"{acc}/{n}")
        rows.append(r)
    section("Out-of-grammar utterances accepted, by kind", ["kind"] + data.decoders, rows)

    if data.sweep:
        rows = []
        for p in [p for p in sorted(data.sweep) if p % 10 == 0 or p >= 90 or p == data.operating_point]:
            t = data.sweep[p]
            rows.append([str(p) + (" *" if p == data.operating_point else ""), _f(t.accuracy()),
                         _f(t.false_accepts()), t.oog_exit, _f(t.alarms_per_hour()), t.talk_exit])
        d, x = data.sweep_check or (0, 0)
        section("The rejection setting (orvane, full set)",
                ["setting", "acc %", "OOG FA %", "false EXIT (OOG)", "alarms/h", "false EXIT (talk)"], rows,
                "From the traced run: an utterance is reported at setting s when its confidence reaches s "
                f"(at 0: whenever it matched a command). Check: {d} events derived at {data.operating_point}, "
                f"{x} reported by the run itself.")

    if data.startup:
        s = data.startup
        rows = [["bare Qt window", _f(s["bare_ms"], "{:.0f}"), " ".join(f"{x:.0f}" for x in s["bare_all"])],
                ["orvane", _f(s["program_ms"], "{:.0f}"), " ".join(f"{x:.0f}" for x in s["program_all"])]]
        section("Start-up, exec to window mapped (Xvfb, ms, median of runs)", ["program", "median", "runs"],
                rows, "Peak memory of the program after listening for a few seconds (VmHWM): "
                      + (f"{s['listening_hwm_kib'] / 1024:.1f} MiB." if s.get("listening_hwm_kib") else "n/a."))

    # The short form for the project's README: the totals beside the stock decoder's, and the bars.
    data.summary_md = mds[0] + "\n" + mds[3] + "\n"
    head = (f"{len(data.voices)} voices, {len(data.recordings)} recordings, {data.audio_minutes:.1f} min of "
            f"audio; benchmark wall time {data.wall / 60:.1f} min.")
    return head + "\n" + "\n".join(texts), "## Recognition benchmark\n\n" + head + "\n" + "\n".join(mds) + "\n"


def summary(data):
    out = {}
    for d in data.decoders:
        t = scoring.total(data.per[d])
        out[d] = {"accuracy": t.accuracy(), "false_accepts": t.false_accepts(), "oog_exit": t.oog_exit,
                  "alarms_per_hour": t.alarms_per_hour(), "talk_exit": t.talk_exit,
                  "latency_median": t.latency(50), "latency_p90": t.latency(90), **data.cost[d]}
    out["startup"] = data.startup
    out["sweep"] = {p: {"accuracy": t.accuracy(), "false_accepts": t.false_accepts()} for p, t in data.sweep.items()}
    out["wall"] = data.wall
    return out


def plot(sweep, operating_point, ours, jsgf, kws, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    pts = sorted(sweep)
    xs = [sweep[p].false_accepts() for p in pts]
    ys = [sweep[p].accuracy() for p in pts]
    fig, ax = plt.subplots(figsize=(7, 5), dpi=110)
    ax.plot(xs, ys, "-o", color="tab:blue", label="orvane, setting 0..100")
    last = None
    for p, x, y in zip(pts, xs, ys):
        # Label settings where the curve has moved on, so that labels do not pile up.
        if p == operating_point or (last is None or abs(x - last[0]) + abs(y - last[1]) > 4):
            ax.annotate(str(p), (x, y), textcoords="offset points", xytext=(6, -10), fontsize=8)
            last = (x, y)
    op = sweep[operating_point]
    ax.plot([op.false_accepts()], [op.accuracy()], "*", color="tab:red", markersize=16,
            label=f"operating point {operating_point}")
    if jsgf:
        t = scoring.total(jsgf)
        ax.plot([t.false_accepts()], [t.accuracy()], "s", color="tab:gray", label="stock, JSGF grammar")
    for k in kws:
        t = scoring.total(k)
        ax.plot([t.false_accepts()], [t.accuracy()], "^", color="tab:olive")
    if kws:
        ax.plot([], [], "^", color="tab:olive", label="stock, keyphrases 1e-20 / 1e-30")
    ax.axhline(93, color="tab:green", lw=0.8, ls="--")
    ax.axvline(5, color="tab:green", lw=0.8, ls="--", label="bars: accuracy 93 %, false accepts 5 %")
    ax.set_xlabel("out-of-grammar utterances accepted, %")
    ax.set_ylabel("command accuracy, %")
    ax.set_xlim(-2, 102)
    ax.set_ylim(-2, 102)
    ax.grid(alpha=0.3)
    ax.legend(loc="lower right", fontsize=8)
    ax.set_title("Command accuracy against out-of-grammar false accepts")
    fig.tight_layout()
    fig.savefig(path)


BEGIN, END = "<!-- results: begin (bench/run.sh --publish) -->", "<!-- results: end -->"


def publish(out_dir, bench_dir):
    """Copies the report and plot into bench/results and the report into bench/README.md between the
    markers."""
    import shutil

    results = os.path.join(bench_dir, "results")
    os.makedirs(results, exist_ok=True)
    for name in ("REPORT.md", "accuracy_vs_false_accepts.png"):
        if os.path.exists(os.path.join(out_dir, name)):
            shutil.copy2(os.path.join(out_dir, name), os.path.join(results, name))
    readme = os.path.join(bench_dir, "README.md")
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    with open(os.path.join(out_dir, "REPORT.md"), encoding="utf-8") as f:
        body = f.read().replace("## Recognition benchmark", "### Latest results", 1).replace("\n### ", "\n#### ")
    body = body.replace("#### Latest results", "### Latest results")
    plot_line = "![Command accuracy against out-of-grammar false accepts](results/accuracy_vs_false_accepts.png)"
    _splice(readme, body + "\n" + plot_line + "\n")
    # The project's README carries the short form.
    top = os.path.join(os.path.dirname(bench_dir), "README.md")
    with open(os.path.join(out_dir, "SUMMARY.md"), encoding="utf-8") as f:
        short = f.read().replace("\n### ", "\n#### ")
    if os.path.exists(top):
        _splice(top, short + "\n" + plot_line.replace("](results/", "](bench/results/") + "\n")


def _splice(path, body):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if BEGIN not in text or END not in text:
        raise SystemExit(f"{path}: no results markers")
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(path, "w", encoding="utf-8") as f:
        f.write(head + BEGIN + "\n" + body + END + tail)
