"""orvane-hear's trace, read in one place for the whole benchmark, and the verifier's replay of it.

With ORVANE_HEAR_TRACE=1, orvane-hear prints on standard error one line per utterance it decided: start and
end in seconds, accept or reject, then key=value cells (tools/orvane_hear.cpp writes them; every other line
is a diagnostic). `orvane-hear --replay FILE` reads such lines back and decides them again with the verifier
as it is built, so the rules of the decision stay in the C++ code alone."""

import dataclasses
import os
import re
import subprocess
import tempfile

DECISIONS = ("accept", "reject")


@dataclasses.dataclass
class Utterance:
    start: float
    end: float
    decision: str  # accept or reject
    fields: dict  # every key=value cell, the value as printed


def settings(hear, commands_file):
    """orvane-hear's settings in force for a command file (`--settings`), name -> value as printed: the
    figures the benchmark needs from the C++ code (the program's operating point, the command file's limits)
    come from here."""
    p = subprocess.run([hear, "--settings", commands_file], capture_output=True, text=True)
    found = dict(line.split(" = ", 1) for line in p.stdout.splitlines() if " = " in line)
    if p.returncode != 0 or not found:
        raise SystemExit(f"{hear} --settings printed no settings: {p.stderr.strip()}")
    return found


def parse(text):
    """The trace lines of orvane-hear's standard error (or of its --replay output), other lines skipped."""
    out = []
    for line in text.splitlines():
        cells = line.split("\t")
        if len(cells) < 3 or cells[2] not in DECISIONS:
            continue
        try:
            start, end = float(cells[0]), float(cells[1])
        except ValueError:
            continue
        fields = {}
        for cell in cells[3:]:
            key, eq, value = cell.partition("=")
            if eq:
                fields[key] = value
        out.append(Utterance(start, end, cells[2], fields))
    return out


def line(start, end, decision, fields):
    """A trace line again from what parse() took out of it (start and end as printed)."""
    return "\t".join([start, end, decision] + [f"{key}={value}" for key, value in fields.items()])


def words(text):
    """A phrase's words, lower case, one space apart: how a command and what the trace heard are compared."""
    return " ".join(re.findall(r"[a-z0-9']+", text.lower()))


def heard(fields):
    """The words of the command the utterance matched, "" when it matched none."""
    return words(fields.get("heard", ""))


def replay(hear, lines, setting=None, name="the trace", sets=(), model=None):
    """The verifier's verdicts on trace lines, one Utterance per trace line, in order (other lines are
    skipped): decision at the setting (the program's own when None), and the fields confidence (the
    verifier's now), setting and traced (same, rounding or differs: the replayed confidence against the one
    the line holds). `sets` are orvane-hear's --set STAGE.NAME=VALUE for the decision, `model` the speech
    model whose family decides (the default one's when None). Errors name the lines' origin `name`, and the
    line by its number in `lines`."""
    with tempfile.NamedTemporaryFile("w", suffix=".trace.tsv", encoding="utf-8") as f:
        f.write("".join(text + "\n" for text in lines))
        f.flush()
        cmd = [hear] + (["--threshold", str(setting)] if setting is not None else [])
        cmd += [arg for assignment in sets for arg in ("--set", assignment)] + (["--model", model] if model else [])
        cmd += ["--replay", f.name]
        p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit(f"orvane-hear --replay exited with {p.returncode}: "
                         f"{p.stderr.strip()[-2000:].replace(f.name, name)}")
    verdicts = parse(p.stdout)
    given = parse("\n".join(lines))
    if [(v.start, v.end) for v in verdicts] != [(g.start, g.end) for g in given]:
        raise SystemExit(f"{os.path.basename(hear)} --replay answered {len(verdicts)} utterances for "
                         f"{len(given)}, or others than it was given")
    return verdicts
