"""CLIP-shaped vision stand-in: "pixel_values" [batch, 3, 224, 224] -> "image_embeds"
[batch, 512]. Components 0 to 11 are the mean of each channel (red, green, blue, as fed) over
the four quadrants of the picture, at index channel * 4 + row * 2 + column; the others are 0.
So a picture's embedding, and whom it matches, follows from its colours."""

import numpy as np
from onnx import helper

from standin import constant, save, tensor

SIDE = 224
EMBEDDING = 512
REGIONS = 12

widen = np.zeros((REGIONS, EMBEDDING), dtype=np.float32)
widen[np.arange(REGIONS), np.arange(REGIONS)] = 1.0

graph = helper.make_graph(
    [
        helper.make_node("AveragePool", ["pixel_values"], ["quadrants"],
                         kernel_shape=[SIDE // 2, SIDE // 2], strides=[SIDE // 2, SIDE // 2]),
        helper.make_node("Reshape", ["quadrants", "flat_shape"], ["regions"]),
        helper.make_node("MatMul", ["regions", "widen"], ["image_embeds"]),
    ],
    "clip_vision",
    [tensor("pixel_values", ["batch", 3, SIDE, SIDE])],
    [tensor("image_embeds", ["batch", EMBEDDING])],
    [constant("flat_shape", [-1, REGIONS], np.int64), constant("widen", widen)],
)
save(graph)
