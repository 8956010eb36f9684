#!/usr/bin/python3
"""Makes the speech embedding's models ready for the program, at build time (data/models/CMakeLists.txt).

  prepare_models.py embedding SOURCE.onnx OUTPUT.onnx
      The embedding network as OpenCV's DNN module (Debian 12: 4.6) runs it. Its ONNX importer has no
      Max of a tensor and a constant; after every LeakyRelu the network clamps with Max(x, c), which is
      rewritten as the same function in operators it has: Relu(x - c) + c.

  prepare_models.py mel SOURCE.onnx OUTPUT.json
      What the C++ front end needs from the log-mel graph (an STFT as two Conv1d, power, a mel matrix,
      decibels floored under the maximum): the analysis window, frame length and hop, the mel matrix and the
      constants, in OpenCV's JSON storage format. The graph is checked node by node against the form the
      front end computes, so another graph is refused rather than misread.
"""

import json
import math
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper


class GraphError(Exception):
    pass


def initializers(graph):
    return {t.name: numpy_helper.to_array(t) for t in graph.initializer}


def attributes(node):
    return {a.name: helper.get_attribute_value(a) for a in node.attribute}


def scalar_of(value, what):
    array = np.asarray(value)
    if array.size != 1:
        raise GraphError(f"{what} is not one number (shape {array.shape})")
    return float(array.reshape(-1)[0])


# ---------------------------------------------------------------------------------------------- embedding


def rewrite_clamps(model):
    """Replaces each Max(LeakyRelu output, constant c) by Add(Relu(Sub(x, c)), c); returns how many."""
    graph = model.graph
    constants = initializers(graph)
    producers = {out: node for node in graph.node for out in node.output}
    rewritten = []
    count = 0
    for node in graph.node:
        if node.op_type != "Max":
            rewritten.append(node)
            continue
        if len(node.input) != 2 or node.input[1] not in constants:
            raise GraphError(f"{node.name}: a Max that is not of a tensor and a constant")
        producer = producers.get(node.input[0])
        if producer is None or producer.op_type != "LeakyRelu":
            raise GraphError(f"{node.name}: a Max that does not follow a LeakyRelu")
        scalar_of(constants[node.input[1]], f"{node.name}'s constant")
        x, c, out = node.input[0], node.input[1], node.output[0]
        shifted, clipped = f"{out}/shifted", f"{out}/relu"
        rewritten += [
            helper.make_node("Sub", [x, c], [shifted], name=f"{node.name}/sub"),
            helper.make_node("Relu", [shifted], [clipped], name=f"{node.name}/relu"),
            helper.make_node("Add", [clipped, c], [out], name=f"{node.name}/add"),
        ]
        count += 1
    if count == 0:
        raise GraphError("no Max to rewrite: not the expected embedding network")
    del graph.node[:]
    graph.node.extend(rewritten)
    return count


def prepare_embedding(source, output):
    model = onnx.load(source)
    count = rewrite_clamps(model)
    onnx.checker.check_model(model)
    onnx.save(model, output)
    print(f"{output}: {count} clamps rewritten as Relu(x - c) + c")


# ---------------------------------------------------------------------------------------------------- mel

# The graph's operators in order, Constants left out. The front end computes exactly this.
MEL_GRAPH_OPS = ["Unsqueeze", "Conv", "Conv", "Unsqueeze", "Transpose", "Unsqueeze", "Transpose", "Pow", "Pow",
                 "Add", "MatMul", "Clip", "Log", "Mul", "Div", "Sub", "ReduceMax", "Sub", "Cast", "Clip"]


def constant_values(graph):
    """Every Constant node's output and every initializer, as numpy arrays."""
    values = initializers(graph)
    for node in graph.node:
        if node.op_type == "Constant":
            values[node.output[0]] = numpy_helper.to_array(attributes(node)["value"])
    return values


def operand(node, index, values):
    name = node.input[index]
    if name not in values:
        raise GraphError(f"{node.name}: input {index} ({name}) is not a constant")
    return values[name]


def stft_window(real, imag, hop, pads):
    """The window of an STFT written as real and imaginary Conv1d weights (bins x 1 x taps)."""
    bins, channels, taps = real.shape
    if channels != 1 or imag.shape != real.shape or bins != taps // 2 + 1:
        raise GraphError(f"STFT weights of shape {real.shape} / {imag.shape}: not a real STFT")
    if any(pads):
        raise GraphError(f"the STFT pads its input ({pads}); the front end does not")
    window = real[0, 0, :].astype(np.float64)  # bin 0: the cosine is 1
    phase = 2.0 * np.pi * np.outer(np.arange(bins), np.arange(taps)) / taps
    # The weights are float32: each differs from window x cos/sin by its rounding at most.
    tolerance = 1e-6
    if (np.abs(real[:, 0, :] - window * np.cos(phase)).max() > tolerance or
            np.abs(imag[:, 0, :] + window * np.sin(phase)).max() > tolerance):
        raise GraphError("the STFT weights are not a window times the DFT's cosines and sines")
    return window.astype(np.float32), taps, hop


def extract_mel(model):
    graph = model.graph
    ops = [node for node in graph.node if node.op_type != "Constant"]
    if [node.op_type for node in ops] != MEL_GRAPH_OPS:
        raise GraphError(f"the operators are {[n.op_type for n in ops]}, not the log-mel graph's")
    values = constant_values(graph)
    real_conv, imag_conv = ops[1], ops[2]
    conv = attributes(real_conv)
    if attributes(imag_conv) != conv or conv.get("dilations", [1]) != [1] or conv.get("group", 1) != 1:
        raise GraphError("the two STFT convolutions differ or are dilated or grouped")
    window, frame_length, hop = stft_window(operand(real_conv, 1, values), operand(imag_conv, 1, values),
                                            conv["strides"][0], conv.get("pads", [0, 0]))
    for power in (ops[7], ops[8]):
        if scalar_of(operand(power, 1, values), f"{power.name}'s exponent") != 2.0:
            raise GraphError(f"{power.name} is not a square")
    mel_matrix = operand(ops[10], 1, values)
    if mel_matrix.ndim != 2 or mel_matrix.shape[0] != frame_length // 2 + 1:
        raise GraphError(f"the mel matrix's shape {mel_matrix.shape} does not fit {frame_length} taps")
    clip = ops[11]
    power_floor = scalar_of(operand(clip, 1, values), "the power's clip minimum")
    if not math.isinf(scalar_of(operand(clip, 2, values), "the power's clip maximum")):
        raise GraphError("the power is clipped from above")
    decibel_factor = (scalar_of(operand(ops[13], 1, values), "the decibel multiplier") /
                      scalar_of(operand(ops[14], 1, values), "the decibel divisor"))
    reference = scalar_of(operand(ops[15], 1, values), "the decibel reference")
    reduce_max = attributes(ops[16])
    if "axes" in reduce_max or reduce_max.get("keepdims", 1) != 0:
        raise GraphError("the maximum is not taken over the whole output")
    top_db = scalar_of(operand(ops[17], 1, values), "the floor under the maximum")
    return {
        "frame_length": int(frame_length),
        "hop_length": int(hop),
        "window": opencv_matrix(window.reshape(1, -1)),
        "mel_matrix": opencv_matrix(mel_matrix),
        "power_floor": power_floor,
        "decibel_factor": decibel_factor,
        "decibel_reference": reference,
        "floor_under_maximum_db": top_db,
    }


def opencv_matrix(array):
    """A float32 matrix as OpenCV's FileStorage writes one in JSON (values exact: float32 fits a double)."""
    array = np.asarray(array, dtype=np.float32)
    return {"type_id": "opencv-matrix", "rows": int(array.shape[0]), "cols": int(array.shape[1]), "dt": "f",
            "data": [float(v) for v in array.reshape(-1)]}


def prepare_mel(source, output):
    front_end = extract_mel(onnx.load(source))
    with open(output, "w", encoding="ascii") as out:
        json.dump(front_end, out)
        out.write("\n")
    print(f"{output}: window of {front_end['frame_length']}, hop {front_end['hop_length']}, "
          f"mel matrix {front_end['mel_matrix']['rows']} x {front_end['mel_matrix']['cols']}")


def main(argv):
    tasks = {"embedding": prepare_embedding, "mel": prepare_mel}
    if len(argv) != 4 or argv[1] not in tasks:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        tasks[argv[1]](argv[2], argv[3])
    except (GraphError, onnx.checker.ValidationError) as error:
        print(f"{argv[2]}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
