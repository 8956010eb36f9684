"""Scores a decoder's events against the truth of a recording.

An event belongs to the spoken item its [start, end] overlaps most (each item widened by 0.3 s on
both sides, since decoders place utterance bounds a little loosely); an event overlapping none is an
event in silence. Events on the warm-up sentence are not scored."""

import dataclasses
import statistics

PAD = 0.3  # seconds an item's span is widened by on each side when matching utterances to it


@dataclasses.dataclass
class Tally:
    commands: int = 0
    correct: int = 0
    substituted: int = 0  # a command heard as another command (possibly beside the right one)
    repeated: int = 0  # only the right command, but more than once
    missed: int = 0
    # Commands whose right command is among the events, whatever else was reported: counted on the events of
    # every utterance matched to a command, verified or not, it is the most that any verification could keep.
    found: int = 0
    single_found: int = 0
    multi_found: int = 0
    single: int = 0  # one-word commands
    single_correct: int = 0
    multi: int = 0  # commands of several words
    multi_correct: int = 0
    multi_wrong: int = 0  # ... reported as another command, or more than once
    oog: int = 0
    oog_accepted: int = 0  # out-of-grammar utterances with any event
    oog_exit: int = 0  # out-of-grammar utterances with an "EXIT" event
    oog_words: int = 0  # real single words that are not commands
    oog_words_accepted: int = 0
    talk_seconds: float = 0.0
    talk_events: int = 0
    talk_exit: int = 0
    silence_events: int = 0  # events that overlap nothing said
    audio_seconds: float = 0.0
    cpu: float = 0.0
    runs: int = 0
    latencies: list = dataclasses.field(default_factory=list)
    oog_by_kind: dict = dataclasses.field(default_factory=dict)  # kind -> [utterances, accepted]

    def add(self, other):
        for f in dataclasses.fields(self):
            a, b = getattr(self, f.name), getattr(other, f.name)
            if isinstance(a, list):
                a.extend(b)
            elif isinstance(a, dict):
                for k, (n, acc) in b.items():
                    m = a.setdefault(k, [0, 0])
                    m[0] += n
                    m[1] += acc
            else:
                setattr(self, f.name, a + b)
        return self

    # Figures
    def accuracy(self):
        return _pct(self.correct, self.commands)

    def false_accepts(self):
        return _pct(self.oog_accepted, self.oog)

    def found_share(self):
        return _pct(self.found, self.commands)

    def single_found_share(self):
        return _pct(self.single_found, self.single)

    def multi_found_share(self):
        return _pct(self.multi_found, self.multi)

    def single_accuracy(self):
        return _pct(self.single_correct, self.single)

    def multi_accuracy(self):
        return _pct(self.multi_correct, self.multi)

    def word_false_accepts(self):
        return _pct(self.oog_words_accepted, self.oog_words)

    def false_exit_rate(self):
        return _pct(self.oog_exit, self.oog)

    def alarms_per_hour(self):
        return self.talk_events / (self.talk_seconds / 3600) if self.talk_seconds else float("nan")

    def latency(self, q):
        if not self.latencies:
            return float("nan")
        xs = sorted(self.latencies)
        if q == 50:
            return statistics.median(xs)
        return xs[min(len(xs) - 1, int(round(q / 100 * (len(xs) - 1))))]


def _pct(a, b):
    return 100.0 * a / b if b else float("nan")


def _overlap(a0, a1, b0, b1):
    return min(a1, b1) - max(a0, b0)


def score(recording, events, exit_phrase="EXIT"):
    t = Tally(audio_seconds=recording.duration)
    if recording.part == "talk":
        t.talk_seconds = recording.duration
        t.talk_events = len(events)
        t.talk_exit = sum(1 for e in events if e.phrase.strip().upper() == exit_phrase)
        return t
    assigned = {i: [] for i in range(len(recording.items))}
    for e in events:
        best, best_overlap = None, 0.0
        for i, it in enumerate(recording.items):
            o = _overlap(e.start, max(e.end, e.start), it.start - PAD, it.end + PAD)
            if o > best_overlap or (best is None and o >= 0 and e.start == e.end):
                best, best_overlap = i, o
        if best is None:
            t.silence_events += 1
        else:
            assigned[best].append(e)
    for i, it in enumerate(recording.items):
        heard = assigned[i]
        if it.kind == "warmup":
            continue
        if it.kind == "command":
            _score_command(t, it, heard)
        else:
            t.oog += 1
            kind = t.oog_by_kind.setdefault(it.kind, [0, 0])
            kind[0] += 1
            if heard:
                t.oog_accepted += 1
                kind[1] += 1
            if it.kind == "oog:word":
                t.oog_words += 1
                t.oog_words_accepted += bool(heard)
            if any(e.phrase.strip().upper() == exit_phrase for e in heard):
                t.oog_exit += 1
    return t


def _score_command(t, it, heard):
    t.commands += 1
    right = [e for e in heard if e.phrase.strip().upper() == it.phrase.upper()]
    correct = len(heard) == 1 and bool(right)
    t.found += bool(right)
    if correct:
        t.correct += 1
        if right[0].decided == right[0].decided:
            t.latencies.append(right[0].decided - it.end)
    elif not heard:
        t.missed += 1
    elif len(right) == len(heard):
        t.repeated += 1
    else:
        t.substituted += 1
    if len(it.phrase.split()) == 1:
        t.single += 1
        t.single_correct += correct
        t.single_found += bool(right)
    else:
        t.multi += 1
        t.multi_correct += correct
        t.multi_found += bool(right)
        t.multi_wrong += bool(heard) and not correct


def total(pairs, pick=lambda rec: True):
    """One tally over the (recording, tally) pairs whose recording `pick` accepts."""
    t = Tally()
    for rec, x in pairs:
        if pick(rec):
            t.add(x)
    return t
