# What an installed copy adds to the executables and data: the menu entry, its icon in the
# hicolor theme, the AppStream metadata, the manual page made from the executable's help, the
# package's documents, and the Debian package itself (`make package`, CPack).
include(GNUInstallDirs)

find_program(CINEVOLA_RSVG_CONVERT rsvg-convert)
find_program(CINEVOLA_HELP2MAN help2man)
if(NOT CINEVOLA_RSVG_CONVERT OR NOT CINEVOLA_HELP2MAN)
  message(FATAL_ERROR "rsvg-convert or help2man is missing: run scripts/bootstrap "
                      "(librsvg2-bin, help2man)")
endif()

set(CINEVOLA_PACKAGING_SOURCE ${CMAKE_SOURCE_DIR}/packaging)
set(CINEVOLA_PACKAGING_OUTPUT ${CMAKE_BINARY_DIR}/packaging)
set(CINEVOLA_ICON_SVG ${CINEVOLA_PACKAGING_SOURCE}/${CINEVOLA_DESKTOP_ID}.svg)
set(CINEVOLA_PACKAGING_OUTPUTS)

# ONNX Runtime's library beside the stage tools, where every executable's RUNPATH looks.
install(FILES ${OnnxRuntime_LIBRARY} DESTINATION ${CINEVOLA_INSTALL_TOOLS_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(FILES ${CINEVOLA_PACKAGING_SOURCE}/${CINEVOLA_DESKTOP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CINEVOLA_PACKAGING_SOURCE}/${CINEVOLA_DESKTOP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CINEVOLA_ICON_SVG}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The bitmap icons are drawn from the SVG.
foreach(size 48 128 256)
  set(icon ${CINEVOLA_PACKAGING_OUTPUT}/icons/${size}x${size}/${CINEVOLA_DESKTOP_ID}.png)
  add_custom_command(OUTPUT ${icon}
                     COMMAND ${CMAKE_COMMAND} -E make_directory
                             ${CINEVOLA_PACKAGING_OUTPUT}/icons/${size}x${size}
                     COMMAND ${CINEVOLA_RSVG_CONVERT} --width ${size} --height ${size}
                             --output ${icon} ${CINEVOLA_ICON_SVG}
                     DEPENDS ${CINEVOLA_ICON_SVG}
                     COMMENT "Drawing the ${size} px icon")
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  list(APPEND CINEVOLA_PACKAGING_OUTPUTS ${icon})
endforeach()

# The manual page is the executable's --help and --version, compressed as Debian wants it.
set(CINEVOLA_MAN_PAGE ${CINEVOLA_PACKAGING_OUTPUT}/cinevola.1)
add_custom_command(OUTPUT ${CINEVOLA_MAN_PAGE}.gz
                   COMMAND ${CINEVOLA_HELP2MAN} --no-info --section 1
                           --name "turn holiday footage and music into a finished film"
                           --output ${CINEVOLA_MAN_PAGE} $<TARGET_FILE:cinevola>
                   COMMAND gzip --best --no-name --force ${CINEVOLA_MAN_PAGE}
                   DEPENDS cinevola cinevola_data
                   COMMENT "Writing the manual page cinevola.1")
install(FILES ${CINEVOLA_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
list(APPEND CINEVOLA_PACKAGING_OUTPUTS ${CINEVOLA_MAN_PAGE}.gz)

# The package's documents: the copyright notice and a changelog entry for this version.
set(CINEVOLA_PACKAGE_MAINTAINER "Cinevola developers <noreply@cinevola.org>"
    CACHE STRING "The Debian package's maintainer")
string(TIMESTAMP CINEVOLA_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CINEVOLA_PACKAGING_SOURCE}/changelog.in ${CINEVOLA_PACKAGING_OUTPUT}/changelog
               @ONLY)
set(CINEVOLA_CHANGELOG ${CINEVOLA_PACKAGING_OUTPUT}/changelog.gz)
add_custom_command(OUTPUT ${CINEVOLA_CHANGELOG}
                   COMMAND gzip --best --no-name --stdout ${CINEVOLA_PACKAGING_OUTPUT}/changelog
                           > ${CINEVOLA_CHANGELOG}
                   DEPENDS ${CINEVOLA_PACKAGING_OUTPUT}/changelog
                   COMMENT "Compressing the package's changelog")
list(APPEND CINEVOLA_PACKAGING_OUTPUTS ${CINEVOLA_CHANGELOG})
install(FILES ${CINEVOLA_PACKAGING_SOURCE}/copyright ${CINEVOLA_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CINEVOLA_PACKAGING_SOURCE}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME cinevola)

add_custom_target(cinevola_packaging ALL DEPENDS ${CINEVOLA_PACKAGING_OUTPUTS})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cinevola)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn holiday footage and music into a finished film")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Cinevola turns a folder of holiday footage (phone and camera videos and
photos) and a folder of music into a finished film: one MP4 cut on the
beat, in the chapters of a story template, with a title, photo groups, a
colour grade, the footage's own sound under the music and closing cards.
.
Everything runs on the user's computer; only the analysis models are
downloaded, once, into the user's cache folder.")
set(CPACK_PACKAGE_CONTACT ${CINEVOLA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries' packages come from the linked libraries; FFmpeg and the card font are used
# at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, fonts-dejavu-core")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
