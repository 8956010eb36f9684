#!/usr/bin/python3
"""orvane-hear --replay decides the utterances of a trace as the program decided them when it wrote the
trace: the benchmark (bench/replay.py) measures a changed setting or limit with it, and a replay that read
the trace otherwise than the program wrote it would measure it wrong without anyone seeing it.

    replay_rules_test.py ORVANE_HEAR COMMANDS_FILE

espeak-ng says commands and other phrases in several voices; the trace goes through the benchmark's own
reading and writing of it (bench/hear_trace.py) to the replay, which must give every utterance the program's
confidence, and so its verdict (but for evidence within the trace's rounding of a limit). A trace that is
no trace is refused with an error that names the file and the line.
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import hear_trace  # noqa: E402

PHRASES = ["serial number", "exit", "play music", "stop music", "show desktop", "open mail",
           "shop music", "exist", "open the mail now", "serial numbers please", "play", "what time is it"]
VOICES = ["en-us", "en-gb-x-rp", "en+f3"]
# A trace line as the program prints it, for the malformed cases below.
GOOD = ("1.000\t2.000\taccept\tconfidence=100\tmargin=0.000\tspelling=0.000\tnospeech=0.010\tfree=-2.156\t"
        "tokens=2\theard=[play music]\ttranscript=[ Play music.]")
MALFORMED = [  # trace, what the error must say
    (GOOD.replace("\tmargin=0.000", ""), "trace:2: the trace line has no margin= cell"),
    (GOOD.replace("nospeech=0.010", "nospeech=two"), "trace:2: nospeech=two is not a number"),
    (GOOD.replace("spelling=0.000", "spelling=1.1x"), "trace:2: spelling=1.1x is not a number"),
    (GOOD.replace("2.000", "2 s"), "trace:2: 2 s is not a time in seconds"),
    ("orvane-hear: a diagnostic\n", "no trace line in it"),
]


def spoken_trace(hear, commands, work, voice):
    wav = os.path.join(work, voice + ".wav")
    # One recording per voice, the phrases a second apart.
    subprocess.run(["espeak-ng", "-v", voice, "-g", "60", "-w", wav, " . . . ".join(PHRASES)], check=True)
    p = subprocess.run([hear, commands, wav], capture_output=True, text=True,
                       env=dict(os.environ, ORVANE_HEAR_TRACE="1"), check=True)
    return hear_trace.parse(p.stderr)


def compare(hear, commands):
    """The utterances whose replay differs from the program, and how many of them were traced and accepted."""
    checked, accepted, wrong = 0, 0, []
    with tempfile.TemporaryDirectory() as work:
        for voice in VOICES:
            utterances = [u for u in spoken_trace(hear, commands, work, voice) if hear_trace.heard(u.fields)]
            lines = [hear_trace.line(f"{u.start:.3f}", f"{u.end:.3f}", u.decision, u.fields) for u in utterances]
            for u, v in zip(utterances, hear_trace.replay(hear, lines)):
                checked += 1
                accepted += u.decision == "accept"
                if v.fields["traced"] == "rounding":
                    continue
                if v.fields["traced"] != "same" or v.decision != u.decision:
                    wrong.append(f"{voice} {u.fields['heard']}: program {u.decision} at confidence "
                                 f"{u.fields['confidence']}, replay {v.decision} at {v.fields['confidence']}")
    return checked, accepted, wrong


def refusals(hear):
    """The malformed traces whose error does not say what is wrong where."""
    missed = []
    with tempfile.TemporaryDirectory() as work:
        for text, expected in MALFORMED:
            path = os.path.join(work, "trace")
            with open(path, "w", encoding="utf-8") as f:
                f.write("orvane-hear: a diagnostic line first\n" + text)
            p = subprocess.run([hear, "--replay", path], capture_output=True, text=True)
            if p.returncode != 1 or expected not in p.stderr:
                missed.append(f"{text!r}: exit {p.returncode}, {p.stderr.strip()!r}; expected {expected!r}")
    return missed


def main():
    hear, commands = sys.argv[1], sys.argv[2]
    checked, accepted, wrong = compare(hear, commands)
    if checked < len(VOICES) * 4 or accepted in (0, checked):
        sys.exit(f"FAIL: {checked} utterances with a command were traced, {accepted} of them accepted: "
                 "too few to compare both verdicts")
    if wrong:
        sys.exit("FAIL: the replay decides otherwise than the program:\n" + "\n".join(wrong))
    missed = refusals(hear)
    if missed:
        sys.exit("FAIL: a malformed trace was not refused as such:\n" + "\n".join(missed))
    print(f"PASS: the replay's decision is the program's on {checked} utterances ({accepted} accepted); "
          f"{len(MALFORMED)} malformed traces refused")


if __name__ == "__main__":
    main()
