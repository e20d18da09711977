# One static library per subsystem folder, made of every source file in it but the EXCLUDE
# ones. Platform files (NAME_posix.cpp, NAME_win32.cpp, NAME_linux.cpp, NAME_macos.cpp) join
# only on their platform.
function(cinevola_add_library name)
  cmake_parse_arguments(LIB "" "" "PUBLIC;PRIVATE;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${LIB_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  if(NOT APPLE)
    list(FILTER sources EXCLUDE REGEX "_macos\\.cpp$")
  endif()
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(FILTER sources EXCLUDE REGEX "_linux\\.cpp$")
  endif()
  if(NOT sources)
    # A subsystem whose modules are still to come.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${LIB_PUBLIC})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${LIB_PUBLIC} PRIVATE ${LIB_PRIVATE})
endfunction()

# Installs an executable into DESTINATION below the prefix. Its RUNPATH points at the tools
# folder, which holds ONNX Runtime's library, relative to the executable itself.
function(cinevola_install_executable name destination)
  file(RELATIVE_PATH library_folder /${destination} /${CINEVOLA_INSTALL_TOOLS_DIR})
  if(library_folder)
    set(runpath "$ORIGIN/${library_folder}")
  else()
    set(runpath "$ORIGIN")
  endif()
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "${runpath}")
  install(TARGETS ${name} RUNTIME DESTINATION ${destination})
endfunction()

# A stage tool: tools/NAME.cpp built into the program folder as NAME, installed into the tools
# folder.
function(cinevola_add_tool name)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN})
  add_dependencies(${name} cinevola_data)
  cinevola_install_executable(${name} ${CINEVOLA_INSTALL_TOOLS_DIR})
  set_property(GLOBAL APPEND PROPERTY CINEVOLA_TOOLS ${name})
endfunction()
