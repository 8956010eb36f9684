"""Renders a planned recording: each clip synthesized or decoded once into a cache, the items laid out
with gaps over the room's floor, and the condition's noise, voices, reverberation or level applied."""

import dataclasses
import glob
import hashlib
import json
import os
import tempfile

import numpy as np

import devset_piper
import devset_synth
from devset_audio import RATE, active_rms, amplitude, read_wav, run_tool, span_rms, trim, write_wav
from devset_plan import FLOOR_DBFS, HELD_OUT_SYNTHS, HERE, SPEECH_DBFS, read_talk, seeded_rng

LEAD = 1.0  # room noise before the first item
# Between items: longer than any pause a recognizer may wait out inside a command (up to about 700 ms)
# plus a reverberant tail.
GAP = (1.0, 1.6)
# sox reverb: reverberance %, HF damping %, room scale %, stereo depth %, pre-delay ms; dry and wet kept.
# A furnished living room: a clearly audible tail of about half a second.
REVERB = ["reverb", "50", "50", "70", "100", "10"]
BABBLE_VOICES = 5


class Cache:
    """Synthesized and decoded clips at 16 kHz, trimmed to their sound, at the source's own level."""

    # Resampling can overshoot full scale: sox writes at 0.8 and the reader undoes it.
    HEADROOM = 0.8

    def __init__(self, root, speakers):
        self.dir = os.path.join(root, "cache")
        os.makedirs(self.dir, exist_ok=True)
        self.speakers = {s.name: s for s in speakers}
        self.piper = devset_piper.Piper(os.path.join(self.dir, "piper"))

    def close(self):
        self.piper.close()

    def clip(self, spec):
        """spec: ("file", path, tempo, trim range dB or None) or ("synth", speaker, text, tempo)."""
        kind, range_db = spec[0], None
        if kind == "file":
            _, path, tempo, range_db = spec
            key = f"file|{path}|{tempo}"
        else:
            _, speaker, text, tempo = spec
            key = devset_synth.clip_key(self.speakers[speaker], text, tempo)
        out = os.path.join(self.dir, hashlib.sha1(key.encode()).hexdigest()[:20] + ".wav")
        if not os.path.exists(out):
            with tempfile.TemporaryDirectory(dir=self.dir) as tmp:
                if kind == "file":
                    self._decode(path, tempo, tmp, out)
                else:
                    self._speak(self.speakers[speaker], text, tempo, tmp, out)
        return trim(read_wav(out) / self.HEADROOM, range_db)

    def _resample(self, src, out, tmp, effects=()):
        part = os.path.join(tmp, "out.wav")
        # -D: no dither, so that every run writes the same samples.
        run_tool(["sox", "-D", src, "-b", "16", part, "remix", "-", *effects, "rate", str(RATE), "vol",
                  str(self.HEADROOM)])
        os.replace(part, out)

    def _decode(self, path, tempo, tmp, out):
        self._resample(path, out, tmp, ["tempo", "-s", str(tempo)] if tempo != 1 else [])

    def _speak(self, s, text, tempo, tmp, out):
        self._resample(devset_synth.speak(s, text, tempo, tmp, self.piper), out, tmp)


class Renderer:
    def __init__(self, root, cache, noises, speakers):
        self.root, self.cache, self.noises = root, cache, noises
        self.speakers = speakers
        # Every file of the set's making (its modules, the neural voices' requirements): a change to any of
        # them makes every recording anew.
        self.script = hashlib.sha1()
        for path in sorted(glob.glob(os.path.join(HERE, "devset*.*"))):
            with open(path, "rb") as f:
                self.script.update(f.read())
        self.script = self.script.hexdigest()

    def key(self, plan):
        spec = json.dumps([self.script, dataclasses.asdict(plan)], sort_keys=True, default=str)
        return hashlib.sha1(spec.encode()).hexdigest()

    def render(self, plan):
        """Writes the recording unless the same one is there; returns its manifest entry."""
        wav = os.path.join("audio", plan.name + ".wav")
        meta = os.path.join(self.root, "audio", plan.name + ".json")
        key = self.key(plan)
        if os.path.exists(meta) and os.path.exists(os.path.join(self.root, wav)):
            with open(meta) as f:
                done = json.load(f)
            if done.get("key") == key:
                return done["entry"]
        signal, spans = self._mix(plan)
        write_wav(os.path.join(self.root, wav), signal)
        s, c = plan.speaker, plan.condition
        entry = {"name": plan.name, "wav": wav, "commands": plan.commands, "source": s.source, "voice": s.name,
                 "condition": c.name, "part": plan.part, "half": s.half,
                 "duration": round(len(signal) / RATE, 3),
                 "items": [{"kind": it.kind, "text": it.text, "phrase": it.phrase, "start": round(a, 3),
                            "end": round(b, 3)} for it, (a, b) in zip(plan.items, spans)]}
        with open(meta + ".tmp", "w") as f:
            json.dump({"key": key, "entry": entry}, f, sort_keys=True)
        os.replace(meta + ".tmp", meta)
        return entry

    def _item(self, item):
        pieces = []
        for i, spec in enumerate(item.parts):
            if i:
                pieces.append(np.zeros(int(item.pauses[i - 1] * RATE)))
            pieces.append(self.cache.clip(spec))
        return np.concatenate(pieces)

    def _mix(self, plan):
        cond = plan.condition
        rng = seeded_rng(plan.name, "mix")
        said = [self._item(it) for it in plan.items]
        if not cond.raw:
            said = [x * (amplitude(SPEECH_DBFS) / active_rms(x)) for x in said]
        pieces, spans, t = [np.zeros(int(LEAD * RATE))], [], int(LEAD * RATE)
        for x in said:
            spans.append((t / RATE, (t + len(x)) / RATE))
            gap = np.zeros(int(rng.uniform(*GAP) * RATE))
            pieces += [x, gap]
            t += len(x) + len(gap)
        speech = np.concatenate(pieces)
        if cond.raw:
            return speech, spans
        if cond.reverb:
            speech = self._reverb(speech, spans)
        speech *= 10 ** (cond.gain_db / 20)
        level = span_rms(speech, spans)
        out = speech + self.noises.get("pink", len(speech), rng) * amplitude(FLOOR_DBFS)
        if cond.noise in ("white", "pink", "brown", "hum"):
            out += self.noises.get(cond.noise, len(speech), rng) * level * 10 ** (-cond.snr / 20)
        elif cond.noise in ("talker", "babble"):
            bg = self._talkers(plan, len(speech), rng, 1 if cond.noise == "talker" else BABBLE_VOICES)
            out += bg * level * 10 ** (-cond.snr / 20)
        return out, spans

    def _reverb(self, speech, spans):
        level = span_rms(speech, spans)
        with tempfile.TemporaryDirectory(dir=self.cache.dir) as tmp:
            dry, wet = os.path.join(tmp, "dry.wav"), os.path.join(tmp, "wet.wav")
            # Written at a quarter of its level: the tail adds to the peaks.
            write_wav(dry, speech / 4)
            run_tool(["sox", "-D", dry, wet, *REVERB])
            out = read_wav(wet)[: len(speech)] * 4
        return out * (level / span_rms(out, spans))

    def _talkers(self, plan, n, rng, count):
        """Other voices reading talk of the recording's half, each at the same level, summed at unit RMS
        over their speech. The held-out synthesizers hear each other, so that nothing they make reaches the
        calibration half; every other voice hears espeak voices."""
        s = plan.speaker
        talkers = HELD_OUT_SYNTHS if s.source in HELD_OUT_SYNTHS else ("espeak",)
        pool = [v for v in self.speakers if v.name != s.name and v.half == s.half and v.source in talkers]
        paragraphs = read_talk(s.half)
        total = np.zeros(n)
        for voice in rng.sample(pool, count):
            texts = rng.sample(paragraphs, 3)
            pieces = []
            for text in texts:
                x = self.cache.clip(("synth", voice.name, text, 1.0))
                pieces += [x / active_rms(x), np.zeros(int(0.4 * RATE))]
            stream = np.concatenate(pieces)
            while len(stream) < n:
                stream = np.concatenate([stream, stream])
            start = rng.randrange(0, len(stream) - n + 1)
            total += stream[start: start + n]
        return total / active_rms(total)
