"""A sound classifier shaped like YAMNet: "waveform" [samples] at 16 kHz -> "output_0" [frames, 521].

It frames the sound as YAMNet does: frame i sees exactly samples [i * 7680, i * 7680 + 15600)
(a 0.96 s patch plus its 25 ms analysis window), and a sound is padded with silence at its end to
one whole patch plus a whole number of hops, so that n samples give 1 + ceil(max(0, n - 15600) /
7680) frames. A strided convolution with a few channels, their magnitudes, a small matrix product
and a sigmoid give deterministic scores in 0..1 that differ between classes and between sound and
silence."""

import numpy as np
from onnx import TensorProto, helper

from standin import constant, save, tensor

PATCH = 15600
HOP = 7680
CHANNELS = 4
CLASSES = 521

rng = np.random.default_rng(19)
kernels = rng.normal(0.0, 1.0 / np.sqrt(PATCH), (CHANNELS, 1, PATCH))
mixing = rng.normal(0.0, 3.0, (CHANNELS, CLASSES))
bias = rng.normal(0.0, 1.0, CLASSES)

int64 = np.int64
nodes = [
    # Silence appended up to one patch plus a whole number of hops.
    helper.make_node("Shape", ["waveform"], ["count"]),
    helper.make_node("Sub", ["count", "patch"], ["beyond_patch"]),
    helper.make_node("Max", ["beyond_patch", "zero"], ["after_patch"]),
    helper.make_node("Add", ["after_patch", "hop_less_one"], ["rounded_up"]),
    helper.make_node("Div", ["rounded_up", "hop"], ["hops"]),
    helper.make_node("Mul", ["hops", "hop"], ["hop_samples"]),
    helper.make_node("Add", ["hop_samples", "patch"], ["padded_count"]),
    helper.make_node("Sub", ["padded_count", "count"], ["padding"]),
    helper.make_node("Concat", ["zero", "padding"], ["pads"], axis=0),
    helper.make_node("Pad", ["waveform", "pads"], ["padded"]),
    # One frame per hop, each from its own patch.
    helper.make_node("Reshape", ["padded", "signal_shape"], ["signal"]),
    helper.make_node("Conv", ["signal", "kernels"], ["features"], strides=[HOP]),
    helper.make_node("Abs", ["features"], ["magnitudes"]),
    helper.make_node("Reshape", ["magnitudes", "channel_rows"], ["by_channel"]),
    helper.make_node("Transpose", ["by_channel"], ["by_frame"], perm=[1, 0]),
    helper.make_node("MatMul", ["by_frame", "mixing"], ["mixed"]),
    helper.make_node("Add", ["mixed", "bias"], ["logits"]),
    helper.make_node("Sigmoid", ["logits"], ["output_0"]),
]
graph = helper.make_graph(
    nodes,
    "yamnet",
    [tensor("waveform", ["samples"])],
    [tensor("output_0", ["frames", CLASSES])],
    [
        constant("patch", [PATCH], int64),
        constant("hop", [HOP], int64),
        constant("hop_less_one", [HOP - 1], int64),
        constant("zero", [0], int64),
        constant("signal_shape", [1, 1, -1], int64),
        constant("channel_rows", [CHANNELS, -1], int64),
        constant("kernels", kernels),
        constant("mixing", mixing),
        constant("bias", bias),
    ],
)
save(graph)
