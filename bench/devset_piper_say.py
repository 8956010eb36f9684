"""Says the development set's clips with piper-tts, inside the environment bench/devset_piper.py makes.

Reads one request a line on standard input, JSON: model (the .onnx file, its settings beside it as
.onnx.json), text, length_factor and noise_factor (times the voice's own scales), seed, sentence_pause
(seconds) and out; writes the clip to out as a WAV file at the voice's own rate and answers one line: "ok",
or what went wrong.

The voice's noise is drawn inside the model, by a generator that ONNX Runtime seeds when it makes the
session; so every clip gets a session of its own, made after seeding with the clip's seed, and comes out
the same whatever was said before it."""

import json
import sys
import wave

import numpy as np
import onnxruntime
from piper import PiperVoice, SynthesisConfig
from piper.config import PiperConfig

_configs = {}


def _config(model):
    if model not in _configs:
        with open(model + ".json", encoding="utf-8") as f:
            _configs[model] = PiperConfig.from_dict(json.load(f))
    return _configs[model]


def _session(model, seed):
    onnxruntime.set_seed(seed)
    options = onnxruntime.SessionOptions()
    # One core, beside whatever else runs; and the same sums in the same order every run.
    options.intra_op_num_threads = options.inter_op_num_threads = 1
    # The graph as it is: optimizing it takes longer than saying a short clip, for no faster run.
    options.graph_optimization_level = onnxruntime.GraphOptimizationLevel.ORT_DISABLE_ALL
    return onnxruntime.InferenceSession(model, sess_options=options, providers=["CPUExecutionProvider"])


def say(request):
    config = _config(request["model"])
    voice = PiperVoice(config=config, session=_session(request["model"], request["seed"]))
    how = SynthesisConfig(length_scale=config.length_scale * request["length_factor"],
                          noise_scale=config.noise_scale * request["noise_factor"])
    pause = np.zeros(int(request["sentence_pause"] * config.sample_rate), dtype=np.int16)
    pieces = []
    for chunk in voice.synthesize(request["text"], how):  # one chunk a sentence
        pieces += [pause, chunk.audio_int16_array] if pieces else [chunk.audio_int16_array]
    if not pieces:
        raise ValueError("no sound for this text")
    with wave.open(request["out"], "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(config.sample_rate)
        w.writeframes(np.concatenate(pieces).tobytes())


def main():
    for line in sys.stdin:
        try:
            say(json.loads(line))
            reply = "ok"
        except Exception as e:  # reported to the set, which stops with it
            reply = f"{type(e).__name__}: {e}".replace("\n", " ")
        print(reply, flush=True)


if __name__ == "__main__":
    main()
