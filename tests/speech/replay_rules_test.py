#!/usr/bin/python3
"""bench/replay.py decides from orvane-hear's trace the way the program does: a limit tried on a replay
that drifted from the program would be measured wrong without anyone seeing it.

    replay_rules_test.py ORVANE_HEAR COMMANDS_FILE

espeak-ng says commands and other phrases in several voices; every traced utterance's decision must be the
one the replay takes (but for evidence within the trace's rounding of a limit).
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import evidence  # noqa: E402
import replay  # noqa: E402

PHRASES = ["serial number", "exit", "play music", "stop music", "show desktop", "open mail",
           "shop music", "exist", "open the mail now", "serial numbers please", "play", "what time is it"]
VOICES = ["en-us", "en-gb-x-rp", "en+f3"]


def traced(hear, commands, wav):
    p = subprocess.run([hear, commands, wav], capture_output=True, text=True,
                       env=dict(os.environ, ORVANE_HEAR_TRACE="1"), check=True)
    for _, _, decision, fields in evidence.parse_trace(p.stderr):
        yield dict(fields, decision=decision)


def main():
    hear, commands = sys.argv[1], sys.argv[2]
    limits = replay.limits()
    setting = int(limits["kOperatingPoint"])
    checked, accepted, wrong = 0, 0, []
    with tempfile.TemporaryDirectory() as work:
        for voice in VOICES:
            wav = os.path.join(work, voice + ".wav")
            # One recording per voice, the phrases a second apart.
            subprocess.run(["espeak-ng", "-v", voice, "-g", "60", "-w", wav, " . . . ".join(PHRASES)],
                           check=True)
            for row in traced(hear, commands, wav):
                if row.get("heard", "[]") == "[]":
                    continue
                mine = replay.passes(row, limits, setting)
                checked += 1
                accepted += mine
                program = row["decision"] == "accept"
                if mine != program and not replay.within_rounding(row, limits, setting):
                    wrong.append(f"{voice} {row['heard']}: program {row['decision']}, replay {mine}")
    if checked < len(VOICES) * 4 or accepted in (0, checked):
        sys.exit(f"FAIL: {checked} utterances with a command were traced, {accepted} of them accepted: "
                 "too few to compare both verdicts")
    if wrong:
        sys.exit("FAIL: the replay decides otherwise than the program:\n" + "\n".join(wrong))
    print(f"PASS: the replay's decision is the program's on {checked} utterances ({accepted} accepted)")


if __name__ == "__main__":
    main()
