"""The decoders under test, each run as its own process on one recording, with its CPU time and peak
memory taken from the kernel's accounting of that process. All of them yield the same event format:
(start, end, decided, phrase), seconds of audio from the start of the recording."""

import dataclasses
import os
import re
import subprocess
import tempfile
import time

import hear_trace
from devset_plan import read_commands


@dataclasses.dataclass
class Event:
    start: float
    end: float
    decided: float
    phrase: str


@dataclasses.dataclass
class Run:
    events: list
    cpu: float  # user + system seconds
    maxrss_kib: int
    wall: float
    utterances: list = None  # orvane-hear's trace: every utterance matched to a command, reported or not


def _run(cmd, env=None):
    # The peak memory comes from GNU time: a child forked straight from this Python process would report
    # the interpreter's own resident size as its peak, since the kernel keeps the high-water mark across
    # exec. CPU comes from the kernel's accounting of the whole process tree.
    t0 = time.monotonic()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as rss:
        p = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%M", "-o", rss.name] + cmd, stdout=out, stderr=err,
                             env=env)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        wall = time.monotonic() - t0
        out.seek(0)
        err.seek(0)
        stdout = out.read().decode("utf-8", "replace")
        stderr = err.read().decode("utf-8", "replace")
        if p.returncode != 0:
            raise RuntimeError(f"{' '.join(cmd)} exited with {p.returncode}:\n{stderr[-2000:]}")
        maxrss = int(rss.read().split()[-1])
    return stdout, usage.ru_utime + usage.ru_stime, maxrss, wall, stderr


def _normalise(words):
    return " ".join(words.split()).upper()


def supports_threshold(hear):
    """Whether this orvane-hear takes --threshold N (the rejection setting; otherwise it uses 99)."""
    p = subprocess.run([hear, "--help"], capture_output=True, text=True)
    return "--threshold" in p.stdout + p.stderr


@dataclasses.dataclass
class TracedUtterance:
    start: float
    end: float
    words: str  # the command's words as matched, lower case, one space apart
    confidence: int  # the highest setting at which it is reported


def traced_utterances(stderr):
    """The utterances of orvane-hear's trace in which it heard words, with their confidence."""
    return [TracedUtterance(u.start, u.end, hear_trace.heard(u.fields), int(u.fields["confidence"]))
            for u in hear_trace.parse(stderr) if hear_trace.heard(u.fields) and "confidence" in u.fields]


def command_of(words, commands):
    """The command whose words these are, as the file writes it."""
    key = hear_trace.words(words)
    for c in commands:
        if hear_trace.words(c) == key:
            return c
    return words.upper()


class Orvane:
    """orvane-hear: the program's own recognizer pipeline."""

    def __init__(self, hear, threshold=None, name=None, trace=False, trace_dir=None, operating_point=None):
        self.hear, self.threshold, self.trace = hear, threshold, trace
        self.trace_dir = trace_dir
        # The program's setting, as the recognizer prints it; the sweep's events at it are checked against the run's.
        self.operating_point = operating_point
        self.name = name or ("orvane" if threshold is None else f"orvane@{threshold}")

    def run(self, wav, commands_file):
        cmd = [self.hear]
        if self.threshold is not None:
            cmd += ["--threshold", str(self.threshold)]
        env = dict(os.environ, ORVANE_HEAR_TRACE="1") if self.trace else None
        stdout, cpu, rss, wall, stderr = _run(cmd + [commands_file, wav], env)
        events = []
        for line in stdout.splitlines():
            cells = line.split("\t")
            if len(cells) < 4:
                raise RuntimeError(f"orvane-hear printed an unexpected line: {line!r}")
            events.append(Event(float(cells[0]), float(cells[1]), float(cells[2]), cells[3]))
        run = Run(events, cpu, rss, wall)
        if self.trace and self.trace_dir:
            os.makedirs(self.trace_dir, exist_ok=True)
            with open(os.path.join(self.trace_dir, os.path.basename(wav)[:-4] + ".trace.tsv"), "w") as f:
                f.write(stderr)
        if self.trace:
            run.utterances = traced_utterances(stderr)
        return run


_SEGMENT = re.compile(r"^(.*\S)\s+(-?\d+\.\d+)\s+(-?\d+\.\d+)\s+(-?[\d.e+-]+)$")


def _stock_segments(stdout):
    """pocketsphinx_continuous -time yes prints, per utterance, a hypothesis line and then one line per
    word segment ("word start end posterior"). Returns a list of utterances, each a list of segments."""
    utterances = []
    for line in stdout.splitlines():
        m = _SEGMENT.match(line.strip())
        if not m:
            utterances.append([])
            continue
        # A segment that does not follow on from the previous one starts an utterance that printed no
        # hypothesis line.
        if not utterances or (utterances[-1] and float(m.group(2)) > utterances[-1][-1][2] + 0.05):
            utterances.append([])
        utterances[-1].append((m.group(1).strip(), float(m.group(2)), float(m.group(3))))
    return [u for u in utterances if u]


def _filler(word):
    return word.startswith("<") or word.startswith("[") or word.startswith("+")


class StockGrammar:
    """The stock continuous decoder with the commands as a JSGF grammar. Its event is the utterance's
    hypothesis; decided is the end of the utterance's last segment, trailing silence included, the
    earliest point at which it can have ended the utterance (so its latency is a lower bound)."""

    name = "stock-jsgf"

    def __init__(self, work_dir):
        self.work_dir = work_dir
        self.grammars = {}

    def grammar(self, commands_file):
        """The command file as a JSGF grammar (written once per file), and its phrases by their words."""
        if commands_file not in self.grammars:
            commands = read_commands(commands_file)
            path = os.path.join(self.work_dir, os.path.basename(commands_file)[:-4] + ".gram")
            alternatives = " | ".join(re.sub(r"[^a-z' ]", " ", c.lower()).strip() for c in commands)
            with open(path, "w") as f:
                f.write(f"#JSGF V1.0;\ngrammar commands;\npublic <command> = {alternatives};\n")
            self.grammars[commands_file] = (path, {_normalise(c): c for c in commands})
        return self.grammars[commands_file]

    def run(self, wav, commands_file):
        grammar, commands = self.grammar(commands_file)
        stdout, cpu, rss, wall, _ = _run(["pocketsphinx_continuous", "-infile", wav, "-jsgf", grammar,
                                          "-time", "yes", "-logfn", "/dev/null"])
        events = []
        for segments in _stock_segments(stdout):
            words = [s for s in segments if not _filler(s[0])]
            if not words:
                continue
            phrase = _normalise(" ".join(re.sub(r"\(\d+\)$", "", w[0]) for w in words))
            events.append(Event(words[0][1], words[-1][2], segments[-1][2], commands.get(phrase, phrase)))
        return Run(events, cpu, rss, wall)
