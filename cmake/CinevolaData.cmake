# Copies the data folders beside the executables and takes the card font from the system.
set(CINEVOLA_FONT_SOURCE "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    CACHE FILEPATH "DejaVuSans.ttf used for the cards and the title")
if(NOT EXISTS ${CINEVOLA_FONT_SOURCE})
  message(FATAL_ERROR "${CINEVOLA_FONT_SOURCE} is missing: run scripts/bootstrap (fonts-dejavu-core)")
endif()

file(GLOB_RECURSE CINEVOLA_DATA_FILES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/data/parameters/*
     ${CMAKE_SOURCE_DIR}/data/profiles/*
     ${CMAKE_SOURCE_DIR}/data/templates/*
     ${CMAKE_SOURCE_DIR}/data/*.json)

set(CINEVOLA_DATA_OUTPUTS)
foreach(source ${CINEVOLA_DATA_FILES})
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR}/data ${source})
  set(target ${CINEVOLA_BIN_DIR}/${relative})
  add_custom_command(OUTPUT ${target}
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${target}
                     DEPENDS ${source}
                     COMMENT "Copying data/${relative}")
  list(APPEND CINEVOLA_DATA_OUTPUTS ${target})
  get_filename_component(relative_folder ${relative} DIRECTORY)
  install(FILES ${source} DESTINATION ${CINEVOLA_INSTALL_DATA_DIR}/${relative_folder})
endforeach()

set(CINEVOLA_FONT_TARGET ${CINEVOLA_BIN_DIR}/fonts/DejaVuSans.ttf)
add_custom_command(OUTPUT ${CINEVOLA_FONT_TARGET}
                   COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CINEVOLA_FONT_SOURCE}
                           ${CINEVOLA_FONT_TARGET}
                   DEPENDS ${CINEVOLA_FONT_SOURCE}
                   COMMENT "Copying fonts/DejaVuSans.ttf")
list(APPEND CINEVOLA_DATA_OUTPUTS ${CINEVOLA_FONT_TARGET})

add_custom_target(cinevola_data ALL DEPENDS ${CINEVOLA_DATA_OUTPUTS})

# Installed, the font is a relative link to the system's copy (the package depends on
# fonts-dejavu-core), made where the prefix is known: at install time.
install(CODE "
  set(fonts \"\${CMAKE_INSTALL_PREFIX}/${CINEVOLA_INSTALL_DATA_DIR}/fonts\")
  file(RELATIVE_PATH font \"\${fonts}\" \"${CINEVOLA_FONT_SOURCE}\")
  message(STATUS \"Linking: \$ENV{DESTDIR}\${fonts}/DejaVuSans.ttf -> \${font}\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${fonts}\")
  file(CREATE_LINK \"\${font}\" \"\$ENV{DESTDIR}\${fonts}/DejaVuSans.ttf\" SYMBOLIC)
")

# The sample footage and music that the engine's default --input points at; made from FFmpeg's
# synthetic sources when missing, never committed.
add_custom_target(sample_media
                  COMMAND ${CMAKE_SOURCE_DIR}/scripts/make_sample_media ${CINEVOLA_BIN_DIR}/testdata
                  USES_TERMINAL
                  COMMENT "Making the sample footage and music (only what is missing)")
