"""Shared pieces of the stand-in model scripts: small ONNX models with the real models' inputs
and outputs, written with Debian's python3-onnx (opset 13, IR version 7, which ONNX Runtime
loads). Each other script in this folder writes one model to the path it is given."""

import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
IR_VERSION = 7


def constant(name, values, dtype=np.float32):
    return numpy_helper.from_array(np.asarray(values, dtype=dtype), name)


def save(graph, path=None):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    onnx.save(model, path or sys.argv[1])


def tensor(name, shape, element=TensorProto.FLOAT):
    return helper.make_tensor_value_info(name, element, shape)
