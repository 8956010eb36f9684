"""Tables (terminal and Markdown), the bar check and the plot of the benchmark."""

import dataclasses
import math
import os

import scoring


@dataclasses.dataclass
class Data:
    voices: list  # (source, voice, half)
    conditions: list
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
    matched: list = None  # (recording, tally) of every utterance matched to a command, verified or not


OURS, STOCK = "orvane", "stock-jsgf"
TALKER = "talker10"
HELD_OUT = "report"
# The sources as the tables show them: synthesizers, neural voices, natural human voices, cartoon voices.
SOURCES = ["espeak", "festival", "flite", "piper", "klettres", "asterisk", "cartoon"]
# Natural human speech whose words are known: the bars on real words are judged on these (the cartoon
# voices say lines whose words are unknown, so they are out-of-grammar speech only).
NATURAL = ("klettres", "asterisk")
# The natural source that says multi-word phrases.
NATURAL_PHRASES = "asterisk"


def _sources(data):
    present = {v[0] for v in data.voices}
    return [s for s in SOURCES if s in present] + sorted(present - set(SOURCES))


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
        if STOCK in tot:
            r.append(_ratio(vals[0], vals[data.decoders.index(STOCK)]) if ratio else "")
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
        row("events between items", lambda d: tot[d].silence_events, "{:d}", False),
        row("latency median ms", lambda d: tot[d].latency(50) * 1000, "{:.0f}"),
        row("latency p90 ms", lambda d: tot[d].latency(90) * 1000, "{:.0f}"),
    ]
    if with_cost:
        rows += [
            row("CPU s per s of audio", lambda d: c[d]["speech_cpu_per_s"], "{:.4f}"),
            row("CPU s per s of silence", lambda d: c[d]["silence_cpu_per_s"], "{:.4f}"),
            row("start-up CPU s", lambda d: c[d]["startup_cpu"], "{:.3f}"),
            row("peak memory MiB", lambda d: c[d]["peak_rss_kib"] / 1024, "{:.1f}"),
        ]
    return rows, tot


def _totals_on(per, half):
    """A function from a pick of recordings to their total tally, on one half (None: the full set)."""
    mine = lambda rec: half is None or rec.half == half
    return lambda pick: scoring.total(per, lambda rec: mine(rec) and pick(rec))


def _worst_condition(data, t, figure):
    """(figure, condition) of the condition but the talker where `figure` of the tally is lowest."""
    tallies = [(t(lambda rec, c=c: rec.condition == c), c) for c in data.conditions if c != TALKER]
    return min(((figure(x), c) for x, c in tallies if x.commands), default=(float("nan"), "-"))


def _bar_values(data, half):
    """The figures the bars judge, on one half (None: the full set)."""
    t = _totals_on(data.per[OURS], half)
    noisy = t(lambda rec: rec.condition != TALKER)
    worst = _worst_condition(data, t, scoring.Tally.accuracy)
    natural = t(lambda rec: rec.source in NATURAL)
    phrases = t(lambda rec: rec.source == NATURAL_PHRASES)
    pauses = t(lambda rec: rec.condition == "pauses")
    return {"acc": noisy.accuracy(), "worst": worst, "talker": t(lambda rec: rec.condition == TALKER).accuracy(),
            "oog": t(lambda rec: True).false_accepts(), "alarms": t(lambda rec: True).alarms_per_hour(),
            "talk_exit": t(lambda rec: True).talk_exit, "single": natural.single_accuracy(),
            "words": natural.word_false_accepts(), "phrases": phrases.multi_accuracy(),
            "pauses": pauses.multi_accuracy(), "pauses_wrong": pauses.multi_wrong,
            "latency": t(lambda rec: True).latency(50) * 1000}


def _found_values(data, half):
    """What the command search found on one half, before any verification: the most the bars on commands
    heard could reach at any setting (None where the run was not traced)."""
    if not data.matched:
        return None
    t = _totals_on(data.matched, half)
    return {"acc": t(lambda rec: rec.condition != TALKER).found_share(),
            "worst": _worst_condition(data, t, scoring.Tally.found_share),
            "talker": t(lambda rec: rec.condition == TALKER).found_share(),
            "single": t(lambda rec: rec.source in NATURAL).single_found_share(),
            "phrases": t(lambda rec: rec.source == NATURAL_PHRASES).multi_found_share()}


def bars(data):
    """(bar, target, held-out figure, full-set figure, met on the held-out half, held-out figure of what the
    search found before verification, where the bar counts commands heard)."""
    h, a, f = _bar_values(data, HELD_OUT), _bar_values(data, None), _found_values(data, HELD_OUT)
    pct = lambda x: "n/a" if math.isnan(x) else f"{x:.1f} %"
    found = lambda key: "" if f is None else pct(f[key])
    out = [
        ("commands heard, all conditions but the talker", ">= 93 %", pct(h["acc"]), pct(a["acc"]), h["acc"] >= 93,
         found("acc")),
        ("commands heard, worst condition but the talker", ">= 85 %", f"{pct(h['worst'][0])} ({h['worst'][1]})",
         f"{pct(a['worst'][0])} ({a['worst'][1]})", h["worst"][0] >= 85,
         "" if f is None else f"{pct(f['worst'][0])} ({f['worst'][1]})"),
        ("commands heard, another voice 10 dB below", ">= 50 %", pct(h["talker"]), pct(a["talker"]), h["talker"] >= 50,
         found("talker")),
        ("out-of-grammar accepted", "<= 5 %", pct(h["oog"]), pct(a["oog"]), h["oog"] <= 5),
        ("false alarms per hour of talk", "<= 10", _f(h["alarms"]), _f(a["alarms"]), h["alarms"] <= 10),
        ("EXIT during talk", "0", str(h["talk_exit"]), str(a["talk_exit"]), h["talk_exit"] == 0),
        ("real single words heard", ">= 90 %", pct(h["single"]), pct(a["single"]), h["single"] >= 90,
         found("single")),
        ("real other words accepted", "<= 5 %", pct(h["words"]), pct(a["words"]), h["words"] <= 5),
        ("real multi-word phrases heard", ">= 90 %", pct(h["phrases"]), pct(a["phrases"]), h["phrases"] >= 90,
         found("phrases")),
        ("commands with pauses between words heard once, as themselves", ">= 85 %", pct(h["pauses"]),
         pct(a["pauses"]), h["pauses"] >= 85),
        ("  ... reported as another command or twice", "0", str(h["pauses_wrong"]), str(a["pauses_wrong"]),
         h["pauses_wrong"] == 0),
        ("median latency", "<= 300 ms", f"{_f(h['latency'], '{:.0f}')} ms", f"{_f(a['latency'], '{:.0f}')} ms",
         h["latency"] <= 300),
    ]
    c = data.cost[OURS]
    cpu, sil = c["speech_cpu_per_s"], c["silence_cpu_per_s"]
    out += [("CPU per second of audio", "<= 0.1 s", "", f"{cpu:.4f} s", cpu <= 0.1),
            ("CPU on silence", "<= 1 % of a core", "", f"{100 * sil:.2f} %", sil <= 0.01)]
    if data.startup:
        s = data.startup
        out.append(("start-up vs bare Qt window", "<= 1.5x", "",
                    f"{s['ratio']:.2f}x ({s['program_ms']:.0f} / {s['bare_ms']:.0f} ms)", s["ratio"] <= 1.5))
        if s.get("listening_hwm_kib"):
            out.append(("program peak memory while listening", "<= 50 MiB", "",
                        f"{s['listening_hwm_kib'] / 1024:.1f} MiB", s["listening_hwm_kib"] <= 50 * 1024))
    return [b if len(b) == 6 else b + ("",) for b in out]


def others_of(data):
    """The decoder shown beside ours in brackets and extra columns."""
    return [d for d in data.decoders if d != OURS][:1]


def _grid(data, figure, pick=lambda rec: True, ours=None, others=None):
    """Conditions down, sources across: "orvane (stock)" of one figure of the tally."""
    sources = _sources(data)
    ours = data.per[OURS] if ours is None else ours
    others = others_of(data) if others is None else others

    def cell(sel):
        sel2 = lambda rec: pick(rec) and sel(rec)
        t = scoring.total(ours, sel2)
        v = figure(t)
        if v is None or (isinstance(v, float) and math.isnan(v)):
            return ""
        out = f"{v:.0f}"
        for o in others:
            out += f" ({figure(scoring.total(data.per[o], sel2)):.0f})"
        return out

    rows = []
    for c in data.conditions + ["all but talker", "all"]:
        by_cond = (lambda rec, c=c: rec.condition == c) if c not in ("all but talker", "all") else \
            (lambda rec, c=c: c == "all" or rec.condition != TALKER)
        rows.append([c] + [cell(lambda rec, s=s: by_cond(rec) and rec.source == s) for s in sources]
                    + [cell(by_cond)])
    return ["condition"] + sources + ["all"], rows


def render(data):
    texts, mds = [], []

    def section(title, headers, rows, note=None):
        t, m = _table(headers, rows)
        texts.append(f"\n== {title}\n{t}")
        mds.append(f"\n### {title}\n\n" + (note + "\n\n" if note else "") + m)

    stock_note = " (stock decoder in brackets)" if len(data.decoders) > 1 else ""
    section("Bars (setting 99)", ["bar", "target", "held out", "full set", "met", "found, held out"],
            [[a, b, c, d, ("yes" if e else "NO") if c != "n/a" else "n/a", f] for a, b, c, d, e, f in bars(data)],
            "Judged on the held-out half: report-half voices and speakers, flite and festival. Real words and "
            "phrases: the natural human voices (klettres, asterisk), all conditions; multi-word phrases on "
            "asterisk. Found: the commands whose right command the command search matched, verified or not; no "
            "setting hears more, so where it is under the bar the acoustic model is what falls short.")
    head, rows = _grid(data, lambda t: t.accuracy() if t.commands else float("nan"))
    section(f"Commands heard %, orvane{stock_note}", head, rows,
            "Heard: exactly one event, with the right command. Every condition, every source; all halves.")
    if data.matched:
        head, rows = _grid(data, lambda t: t.found_share() if t.commands else float("nan"), ours=data.matched,
                           others=[])
        section("Commands found by the search %, orvane, before verification", head, rows,
                "Found: the right command was the command search's best match for the item's speech (every "
                "utterance matched to a command, as at setting 0, whatever else was matched). The rest the "
                "acoustic model took for another command or for nothing; no setting hears them.")
    head, rows = _grid(data, lambda t: t.false_accepts() if t.oog else float("nan"))
    section(f"Out-of-grammar accepted %, orvane{stock_note}", head, rows)
    head, rows = _grid(data, lambda t: t.alarms_per_hour() if t.talk_seconds else float("nan"))
    section(f"False alarms per hour of talk, orvane{stock_note}", head,
            [r for r in rows if any(r[1:])])
    summary_end = len(mds)

    rows = []
    for source in _sources(data):
        pick = lambda rec, s=source: rec.source == s
        t = scoring.total(data.per[OURS], pick)
        so = [scoring.total(data.per[o], pick) for o in others_of(data)]
        halves = "/".join(sorted({v[2] for v in data.voices if v[0] == source}))

        def cells(fn):
            return [_f(fn(t))] + [_f(fn(s)) for s in so]

        rows.append([source, halves, t.commands] + cells(lambda x: x.accuracy())
                    + cells(lambda x: x.single_accuracy()) + cells(lambda x: x.multi_accuracy())
                    + cells(lambda x: x.false_accepts()) + cells(lambda x: x.word_false_accepts()))
    figures = ["heard %", "one-word heard %", "multi-word heard %", "OOG accepted %", "OOG words accepted %"]
    section("Per source (orvane" + "".join(f", {o}" for o in others_of(data)) + "; all conditions)",
            ["source", "half", "commands"] + [f"{f}{'' if d == OURS else ' ' + d}" for f in figures
                                              for d in [OURS] + others_of(data)], rows,
            "One-word and multi-word: the commands of one word and of several; OOG words: out-of-grammar "
            "items of one word.")

    heads = ["figure"] + data.decoders + ([f"{OURS} / {STOCK}"] if STOCK in data.decoders else [])
    rows, _ = _main_rows(data, lambda rec: rec.half == HELD_OUT, False)
    section("Held-out half (report voices and speakers, flite, festival)", heads, rows)
    rows, _ = _main_rows(data, lambda rec: rec.half != HELD_OUT, False)
    section("Calibration half", heads, rows)
    rows, _ = _main_rows(data, lambda rec: True, True)
    section(f"Full set, setting {data.operating_point}", heads, rows,
            "The stock decoder's latency is the end of its last segment, the earliest it can have decided: a "
            "lower bound. CPU: per second of all recordings, start-up taken out.")

    others = others_of(data)
    heads = ["source", "voice", "half", "acc %", "subst", "rep", "miss", "OOG FA %", "false EXIT", "alarms/h",
             "lat med ms"] + [f"{o} acc %" for o in others] + [f"{o} OOG FA %" for o in others]
    rows = []
    for source, voice, half in data.voices:
        pick = lambda rec: rec.voice == voice
        t = scoring.total(data.per[OURS], pick)
        so = [scoring.total(data.per[o], pick) for o in others]
        rows.append([source, voice, half, _f(t.accuracy()), t.substituted, t.repeated, t.missed,
                     _f(t.false_accepts()), t.oog_exit + t.talk_exit, _f(t.alarms_per_hour()),
                     _f(t.latency(50) * 1000, "{:.0f}")] + [_f(s.accuracy()) for s in so]
                    + [_f(s.false_accepts()) for s in so])
    section("Per voice (orvane, all conditions)", heads, rows)

    kinds = sorted({k for _, t in data.per[OURS] for k in t.oog_by_kind})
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

    head = (f"{len(data.voices)} voices, {len(data.recordings)} recordings, {data.audio_minutes:.1f} min of "
            f"audio; benchmark wall time {data.wall / 60:.1f} min.")
    # The short form for the project's README: the bars and the per-condition tables.
    data.summary_md = head + "\n" + "\n".join(mds[:summary_end]) + "\n"
    return head + "\n" + "\n".join(texts), "## Recognition benchmark\n\n" + head + "\n" + "\n".join(mds) + "\n"


def summary(data):
    out = {}
    for d in data.decoders:
        t = scoring.total(data.per[d])
        out[d] = {"accuracy": t.accuracy(), "false_accepts": t.false_accepts(), "oog_exit": t.oog_exit,
                  "alarms_per_hour": t.alarms_per_hour(), "talk_exit": t.talk_exit,
                  "latency_median": t.latency(50), "latency_p90": t.latency(90), **data.cost[d]}
        out[d]["per_condition_source"] = {
            f"{c}/{s}": {"accuracy": x.accuracy(), "false_accepts": x.false_accepts(), "commands": x.commands}
            for c in data.conditions for s in _sources(data)
            for x in [scoring.total(data.per[d], lambda rec: rec.condition == c and rec.source == s)]}
    out["bars"] = [list(b) for b in bars(data)]
    out["startup"] = data.startup
    out["sweep"] = {p: {"accuracy": t.accuracy(), "false_accepts": t.false_accepts()} for p, t in data.sweep.items()}
    out["wall"] = data.wall
    return out


def plot(sweep, operating_point, ours, jsgf, path):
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
