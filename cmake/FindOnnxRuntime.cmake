# ONNX Runtime, as scripts/fetch_onnxruntime unpacks it into third_party/onnxruntime.
# Defines the imported target OnnxRuntime::OnnxRuntime. Executables find the library through
# their RUNPATH, so they always run with the library they were linked against.
find_path(OnnxRuntime_INCLUDE_DIR onnxruntime_cxx_api.h
          PATHS ${CMAKE_SOURCE_DIR}/third_party/onnxruntime/include NO_DEFAULT_PATH)
find_library(OnnxRuntime_LIBRARY NAMES libonnxruntime.so.1 onnxruntime
             PATHS ${CMAKE_SOURCE_DIR}/third_party/onnxruntime/lib NO_DEFAULT_PATH)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OnnxRuntime
  REQUIRED_VARS OnnxRuntime_LIBRARY OnnxRuntime_INCLUDE_DIR
  REASON_FAILURE_MESSAGE "run scripts/bootstrap, which fetches it into third_party/onnxruntime")

if(OnnxRuntime_FOUND AND NOT TARGET OnnxRuntime::OnnxRuntime)
  add_library(OnnxRuntime::OnnxRuntime SHARED IMPORTED)
  set_target_properties(OnnxRuntime::OnnxRuntime PROPERTIES
    IMPORTED_LOCATION ${OnnxRuntime_LIBRARY}
    IMPORTED_SONAME libonnxruntime.so.1
    INTERFACE_INCLUDE_DIRECTORIES ${OnnxRuntime_INCLUDE_DIR})
endif()
