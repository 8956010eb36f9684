#!/usr/bin/python3
"""What the command file's limits cost: start-up CPU, resident memory and CPU per utterance of
orvane-hear for generated command files at the limits (and the sample file for comparison), on one
recording of spoken commands. Prints a table; it does not fail.

    bench/limits.py --hear build/tools/orvane-hear [--audio FILE.wav]

Without --audio it speaks its own recording with espeak-ng. Commands are random words, drawn with a
fixed seed from the speech model's vocabulary (words it writes whole) or made up from syllables (words it
must spell out), so that the table can be compared from run to run.
"""
import argparse
import json
import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import hear_trace  # noqa: E402

SEED = 1
SYLLABLES = ["ba", "ko", "ri", "zu", "mel", "tran", "quo", "vex", "dri", "plo", "sna", "gru"]
SYLLABLES_PER_MADE_UP_WORD = 3
# Said one after another with a pause, as someone trying the program would.
SPOKEN = ["open the door", "serial number", "play music", "exit", "stop music", "lock screen",
          "show desktop", "open mail"]
PAUSE_S = 1.5


def dictionary_words(hear):
    """English words as the speech model's vocabulary holds them whole: its tokens of a word with the space
    before it ("Ġ" in the byte-level vocabulary), in lower-case letters, from the model store's copy."""
    folder = subprocess.run([hear, "--fetch-model", "--quiet"], capture_output=True, text=True,
                            check=True).stdout.strip()
    with open(os.path.join(folder, "vocab.json"), encoding="utf-8") as f:
        vocabulary = json.load(f)
    return sorted(token[1:] for token in vocabulary if re.fullmatch(r"Ġ[a-z]{3,}", token))


def made_up_words(rng, count):
    return ["".join(rng.choice(SYLLABLES) for _ in range(SYLLABLES_PER_MADE_UP_WORD)) for _ in range(count)]


def write_commands(path, rng, pool, commands, words):
    with open(path, "w", encoding="utf-8") as f:
        f.write("[Grammar]\nlangid=1033\ntype=cfg\n\n[<Start>]\n")
        for _ in range(commands):
            f.write("<Start>=" + " ".join(rng.choice(pool) for _ in range(words)) + "\n")


def speak(path, tmp):
    pieces = []
    for i, text in enumerate(SPOKEN):
        clip = os.path.join(tmp, f"said{i}.wav")
        subprocess.run(["espeak-ng", "-w", clip, text], check=True)
        pieces.append(clip)
    gap = os.path.join(tmp, "gap.wav")
    subprocess.run(["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", gap, "trim", "0", str(PAUSE_S)], check=True)
    joined = [p for clip in pieces for p in (gap, clip)] + [gap]
    subprocess.run(["sox", *joined, "-r", "16000", path], check=True)


def silence(path):
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", path, "trim", "0", "0.5"], check=True)


def measure(hear, commands, audio):
    """User+system CPU seconds and peak resident KiB of one orvane-hear run."""
    out = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", hear, commands, audio], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"orvane-hear failed on {commands}: {out.stderr.strip()}")
    user, system, kib = out.stderr.strip().splitlines()[-1].split()
    return float(user) + float(system), int(kib)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--hear", required=True, help="the orvane-hear executable")
    ap.add_argument("--audio", help="a recording of spoken commands (default: espeak-ng's)")
    args = ap.parse_args()
    sample_file = os.path.join(os.path.dirname(HERE), "data", "commands.txt")
    settings = hear_trace.settings(args.hear, sample_file)
    most_commands, most_words = int(settings["commands.most_commands"]), int(settings["commands.most_words"])
    rng = random.Random(SEED)
    with tempfile.TemporaryDirectory() as tmp:
        audio = args.audio or os.path.join(tmp, "spoken.wav")
        if not args.audio:
            speak(audio, tmp)
        quiet = os.path.join(tmp, "silence.wav")
        silence(quiet)
        known = dictionary_words(args.hear)
        files = [("the sample file", sample_file)]
        for label, pool, words in [("dictionary words", known, 3), ("dictionary words", known, most_words),
                                   ("made-up words", made_up_words(rng, most_commands * most_words), most_words)]:
            path = os.path.join(tmp, f"{most_commands}x{words}-{label.split()[0]}.txt")
            write_commands(path, rng, pool, most_commands, words)
            files.append((f"{most_commands} x {words}, {label}", path))
        utterances = len(SPOKEN)
        print(f"orvane-hear on {utterances} spoken commands; start-up measured on 0.5 s of silence\n")
        print("| command file | start-up CPU | resident | CPU per utterance |")
        print("|---|---:|---:|---:|")
        for label, path in files:
            start_cpu, _ = measure(args.hear, path, quiet)
            cpu, kib = measure(args.hear, path, audio)
            per_utterance = max(0.0, cpu - start_cpu) / utterances
            print(f"| {label} | {start_cpu:.2f} s | {kib / 1024:.0f} MiB | {per_utterance:.2f} s |")


if __name__ == "__main__":
    main()
