"""An SFace-shaped face recogniser: input "data" [1, 3, 112, 112] (the aligned crop as RGB
values 0 to 255, as FaceRecognizerSF feeds it), output "fc1" [1, 128]. The crop is averaged
down to 14 x 14, centred and scaled to unit length, then mapped by fixed random Fourier
features: the same crop gives the same vector, nearly equal crops similar vectors, and
different faces nearly orthogonal ones."""

import numpy as np
from onnx import helper

from standin import constant, save, tensor

CELLS = 3 * 14 * 14
FEATURES = 128
# Distance between unit crops at which similarity falls to about exp(-1/2).
BANDWIDTH = 0.25

random = np.random.default_rng(19)
projection = random.normal(0.0, 1.0 / BANDWIDTH, (CELLS, FEATURES))
phases = random.uniform(0.0, 2.0 * np.pi, FEATURES)

# OpenCV 4.6 reads neither LpNormalization nor a broadcasting Div: the mean and the length are
# spread over the row by matrix products instead.
graph = helper.make_graph(
    [
        helper.make_node("AveragePool", ["data"], ["pooled"], kernel_shape=[8, 8], strides=[8, 8]),
        helper.make_node("Flatten", ["pooled"], ["flat"], axis=1),
        helper.make_node("MatMul", ["flat", "averaging"], ["mean"]),
        helper.make_node("MatMul", ["mean", "spread"], ["means"]),
        helper.make_node("Sub", ["flat", "means"], ["centred"]),
        helper.make_node("Mul", ["centred", "centred"], ["squares"]),
        helper.make_node("MatMul", ["squares", "ones"], ["square_sum"]),
        helper.make_node("Sqrt", ["square_sum"], ["length"]),
        helper.make_node("MatMul", ["length", "spread"], ["lengths"]),
        helper.make_node("Div", ["centred", "lengths"], ["unit"]),
        helper.make_node("MatMul", ["unit", "projection"], ["projected"]),
        helper.make_node("Add", ["projected", "phases"], ["angles"]),
        helper.make_node("Cos", ["angles"], ["fc1"]),
    ],
    "sface",
    [tensor("data", [1, 3, 112, 112])],
    [tensor("fc1", [1, FEATURES])],
    [
        constant("averaging", np.full((CELLS, 1), 1.0 / CELLS)),
        constant("ones", np.ones((CELLS, 1))),
        constant("spread", np.ones((1, CELLS))),
        constant("projection", projection),
        constant("phases", phases),
    ],
)
save(graph)
