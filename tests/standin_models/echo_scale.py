"""y = 2 x on a matrix of floats: the smallest model the session wrapper can run."""

from onnx import helper

from standin import constant, save, tensor

graph = helper.make_graph(
    [helper.make_node("Mul", ["x", "two"], ["y"])],
    "echo_scale",
    [tensor("x", ["rows", "columns"])],
    [tensor("y", ["rows", "columns"])],
    [constant("two", 2.0)],
)
save(graph)
