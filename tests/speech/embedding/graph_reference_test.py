#!/usr/bin/python3
"""The C++ speech embedding against the models' own graphs, on real speech.

  graph_reference_test.py EMBEDDING_DUMP MODEL_FOLDER MEL_GRAPH EMBEDDING_GRAPH

The package's original ONNX graphs (the log-mel graph and the embedding network as shipped, before the
build rewrote it for OpenCV) are evaluated here node by node with numpy in float64, straight from their
weights: the STFT's Conv1d weights, the mel matrix, the network's convolutions. The C++ code computes the
log-mel frames another way (the window read out of those weights, an FFT, the mel matrix) and runs the
rewritten network through OpenCV, so a fault in its window, framing, scaling, floor, in the rewrite or in
how windows are laid out for the network shows as a difference.
"""

import os
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np
import onnx
from onnx import helper, numpy_helper

SAMPLE_RATE = 16000
# openWakeWord's scaling of the decibels into the network, and its windows: 76 frames every 8.
MEL_SCALE, MEL_OFFSET = 0.1, 2.0
# The log-mel frames as the network takes them (decibels x MEL_SCALE + MEL_OFFSET) must be the graph's. The
# graph's STFT weights are the window times the DFT's cosines and sines rounded to float32, where the FFT
# multiplies by the exact ones: in a band 70 dB under its frame's loudest that rounding alone moves the
# graph's output by up to 2e-4 dB (2e-5 as the network takes it).
MEL_TOLERANCE = 1e-4
# The network in float32 (OpenCV) against float64 (here), through 20 layers: relative to the values' spread.
EMBEDDING_TOLERANCE = 1e-3
WINDOW_FRAMES, STRIDE_FRAMES = 76, 8


# ------------------------------------------------------------------------------ ONNX graphs, evaluated


def attrs(node):
    return {a.name: helper.get_attribute_value(a) for a in node.attribute}


def windows(x, kernel, strides, spatial_axes):
    """Every kernel-sized patch of x along its spatial axes, at the strides: (..., *outputs, *kernel)."""
    view = np.lib.stride_tricks.sliding_window_view(x, kernel, axis=spatial_axes)
    return view[(Ellipsis,) + tuple(slice(None, None, s) for s in strides) + (slice(None),) * len(kernel)]


def pad_spatial(x, pads, value=0.0):
    rank = x.ndim - 2
    begin, end = pads[:rank], pads[rank:]
    return np.pad(x, [(0, 0), (0, 0)] + list(zip(begin, end)), constant_values=value)


def conv(node, x, w, b=None):
    a = attrs(node)
    rank = x.ndim - 2
    assert a.get("group", 1) == 1 and all(d == 1 for d in a.get("dilations", [1] * rank))
    assert a.get("auto_pad", b"NOTSET") in (b"NOTSET", "NOTSET")
    x = pad_spatial(x, a.get("pads", [0] * 2 * rank))
    patches = windows(x, w.shape[2:], a.get("strides", [1] * rank), tuple(range(2, 2 + rank)))
    letters = "xyz"[:rank]
    kernel = "abc"[:rank]
    out = np.einsum(f"nc{letters}{kernel},mc{kernel}->nm{letters}", patches, w)
    if b is not None:
        out += b.reshape((1, -1) + (1,) * rank)
    return out


def max_pool(node, x):
    a = attrs(node)
    rank = x.ndim - 2
    x = pad_spatial(x, a.get("pads", [0] * 2 * rank), -np.inf)
    patches = windows(x, a["kernel_shape"], a.get("strides", [1] * rank), tuple(range(2, 2 + rank)))
    return patches.max(axis=tuple(range(-rank, 0)))


def reduce_max(node, x):
    a = attrs(node)
    assert "axes" not in a
    return np.max(x, keepdims=bool(a.get("keepdims", 1)))


def reshape(node, x, shape):
    assert 0 not in shape
    return x.reshape([int(d) for d in shape])


OPS = {
    "Constant": lambda n: numpy_helper.to_array(attrs(n)["value"]).astype(np.float64),
    "Unsqueeze": lambda n, x, axes: np.expand_dims(x, tuple(int(a) for a in axes)),
    "Transpose": lambda n, x: np.transpose(x, attrs(n)["perm"]),
    "Conv": conv,
    "MaxPool": max_pool,
    "Pow": lambda n, x, y: np.power(x, y),
    "Add": lambda n, x, y: x + y,
    "Sub": lambda n, x, y: x - y,
    "Mul": lambda n, x, y: x * y,
    "Div": lambda n, x, y: x / y,
    "MatMul": lambda n, x, y: x @ y,
    "Clip": lambda n, x, lo=None, hi=None: np.clip(x, -np.inf if lo is None else lo, np.inf if hi is None else hi),
    "Log": lambda n, x: np.log(x),
    "ReduceMax": reduce_max,
    "Cast": lambda n, x: x.astype(np.float64),
    "LeakyRelu": lambda n, x: np.where(x >= 0, x, attrs(n)["alpha"] * x),
    "Max": lambda n, x, y: np.maximum(x, y),
    "Reshape": reshape,
}


def run_graph(path, value):
    graph = onnx.load(path).graph
    values = {t.name: numpy_helper.to_array(t).astype(np.float64) for t in graph.initializer}
    values[graph.input[0].name] = np.asarray(value, dtype=np.float64)
    for node in graph.node:
        values[node.output[0]] = OPS[node.op_type](node, *[values[name] for name in node.input if name])
    return values[graph.output[0].name]


# ------------------------------------------------------------------------------------------- the speech


def espeak(text, voice, directory):
    raw, converted = os.path.join(directory, "raw.wav"), os.path.join(directory, "speech.wav")
    subprocess.run(["espeak-ng", "-v", voice, "-w", raw, text], check=True)
    subprocess.run(["sox", "-R", raw, "-r", str(SAMPLE_RATE), "-b", "16", converted], check=True)
    with wave.open(converted) as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.int16)


def utterance(directory):
    """Two voices with digital silence before them (which the 80 dB floor lifts) and faint noise between."""
    rng = np.random.default_rng(7)
    silence = np.zeros(SAMPLE_RATE // 3, dtype=np.int16)
    noise = rng.normal(0, 3, SAMPLE_RATE // 4).astype(np.int16)
    first = espeak("serial number", "en-us", directory)
    second = espeak("open the window please", "en-gb+f3", directory)
    return np.concatenate([silence, first, noise, second, silence[:1234]])


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(SAMPLE_RATE)
        w.writeframes(samples.astype("<i2").tobytes())


def read_matrix(path):
    with open(path, "rb") as f:
        rows, cols = struct.unpack("<ii", f.read(8))
        return np.frombuffer(f.read(), dtype="<f4").reshape(rows, cols).astype(np.float64)


# ---------------------------------------------------------------------------------------------- checks


def check(name, ok, detail):
    print(f"{'ok  ' if ok else 'FAIL'} {name}: {detail}")
    return ok


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    dump, model_folder, mel_graph, embedding_graph = argv[1:]
    with tempfile.TemporaryDirectory() as directory:
        samples = utterance(directory)
        audio = os.path.join(directory, "utterance.wav")
        write_wav(audio, samples)
        mel_out, embedding_out = os.path.join(directory, "mel.bin"), os.path.join(directory, "embedding.bin")
        subprocess.run([dump, model_folder, audio, mel_out, embedding_out], check=True)
        mel, embeddings = read_matrix(mel_out), read_matrix(embedding_out)

    # The graph's output for one clip: (1, 1, frames, 32).
    reference_mel = run_graph(mel_graph, samples[np.newaxis, :].astype(np.float64))[0, 0]
    scaled = reference_mel * MEL_SCALE + MEL_OFFSET
    starts = range(0, len(scaled) - WINDOW_FRAMES + 1, STRIDE_FRAMES)
    batch = np.stack([scaled[s:s + WINDOW_FRAMES] for s in starts])[..., np.newaxis]
    reference_embeddings = run_graph(embedding_graph, batch).reshape(len(batch), -1)

    floored = np.isclose(reference_mel, reference_mel.max() - 80.0).sum()
    ok = check("log-mel shape", mel.shape == reference_mel.shape, f"{mel.shape} against the graph's "
               f"{reference_mel.shape}")
    if ok:
        error_db = np.abs(mel - reference_mel).max()
        error = error_db * MEL_SCALE
        ok &= check("log-mel values", error <= MEL_TOLERANCE,
                    f"largest difference {error:.2e} as the network takes them (at most {MEL_TOLERANCE:g}), "
                    f"{error_db:.2e} dB; {floored} of {reference_mel.size} values at the floor 80 dB under the "
                    f"maximum")
        ok &= check("the floor is exercised", floored > 0, f"{floored} values at the floor")
    shape_ok = check("embedding shape", embeddings.shape == reference_embeddings.shape,
                     f"{embeddings.shape} against {reference_embeddings.shape}")
    ok &= shape_ok
    if shape_ok:
        spread = reference_embeddings.std()
        error = np.abs(embeddings - reference_embeddings).max() / spread
        ok &= check("embedding values", error <= EMBEDDING_TOLERANCE,
                    f"largest difference {error:.2e} of the values' spread {spread:.2f} "
                    f"(at most {EMBEDDING_TOLERANCE:g})")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
