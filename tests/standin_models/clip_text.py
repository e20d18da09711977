"""CLIP-shaped text stand-in: "input_ids" [batch, sequence] int64 -> "text_embeds"
[batch, 512]. Each colour word's token adds the embedding that the vision stand-in gives a
picture of that plain colour (components 0 to 11); every other token adds nothing. "crimson"
reads as red, so a red picture matches "red" and "crimson" equally."""

import numpy as np
from onnx import TensorProto, helper

from standin import constant, save, tensor

EMBEDDING = 512
REGIONS = 12
MEAN = np.array([0.48145466, 0.4578275, 0.40821073])
STD = np.array([0.26862954, 0.26130258, 0.27577711])

# Token ids of the CLIP vocabulary ("red</w>" and so on) and the plain colour each stands for.
COLOURS = {
    736: (1, 0, 0),  # red
    19437: (1, 0, 0),  # crimson
    1901: (0, 1, 0),  # green
    1746: (0, 0, 1),  # blue
}

ids = np.array(list(COLOURS), dtype=np.int64)
rows = np.array([np.repeat((np.array(rgb) - MEAN) / STD, 4) for rgb in COLOURS.values()],
                dtype=np.float32)
widen = np.zeros((REGIONS, EMBEDDING), dtype=np.float32)
widen[np.arange(REGIONS), np.arange(REGIONS)] = 1.0

graph = helper.make_graph(
    [
        helper.make_node("Unsqueeze", ["input_ids", "last_axis"], ["each_id"]),
        helper.make_node("Equal", ["each_id", "colour_ids"], ["is_colour"]),
        helper.make_node("Cast", ["is_colour"], ["colour_counts"], to=TensorProto.FLOAT),
        helper.make_node("ReduceSum", ["colour_counts", "sequence_axis"], ["counts"], keepdims=0),
        helper.make_node("MatMul", ["counts", "colour_rows"], ["regions"]),
        helper.make_node("MatMul", ["regions", "widen"], ["text_embeds"]),
    ],
    "clip_text",
    [tensor("input_ids", ["batch", "sequence"], TensorProto.INT64)],
    [tensor("text_embeds", ["batch", EMBEDDING])],
    [
        constant("last_axis", [2], np.int64),
        constant("colour_ids", ids, np.int64),
        constant("sequence_axis", [1], np.int64),
        constant("colour_rows", rows),
        constant("widen", widen),
    ],
)
save(graph)
