# What `cmake --install` puts beside the programs, and the Debian package built from it (CPack):
# manual pages written at build time from the programs' own --help (help2man), bash completion
# for the command-line programs, the package's documents, and the desktop metadata (the entry
# and the icon are installed by app/, the AppStream file here).
include(GNUInstallDirs)

set(ZORVANE_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
# The address the AppStream file gives for the program and its screenshots.
set(ZORVANE_SCREENSHOTS_URL "https://www.zorvane.example/screenshots"
    CACHE STRING "Where the AppStream screenshots are published")
set(ZORVANE_RELEASE_DATE "2026-12-16")
set(ZORVANE_APPSTREAM_ID "example.zorvane.Zorvane")

# The programs this build installs, each with the one-line description of its manual page.
set(ZORVANE_PROGRAMS zorvane-merge zorvane-pst)
set(ZORVANE_MAN_zorvane-merge "merge two or more Outlook PST files into one new PST file")
set(ZORVANE_MAN_zorvane-pst "inspect, check, copy and generate Outlook PST files")
set(ZORVANE_MAN_zorvane "desktop wizard that merges Outlook PST files")
if(ZORVANE_BUILD_GUI)
  list(PREPEND ZORVANE_PROGRAMS zorvane)
endif()
# Read by the package tests.
set(ZORVANE_INSTALLED_PROGRAMS ${ZORVANE_PROGRAMS} CACHE INTERNAL "")

# Manual pages. Without help2man the build still works, only without them (scripts/install-deps
# installs it).
find_program(ZORVANE_HELP2MAN help2man)
find_program(ZORVANE_GZIP gzip)
set(ZORVANE_MAN_DIR "${PROJECT_BINARY_DIR}/man")
if(ZORVANE_HELP2MAN AND ZORVANE_GZIP)
  set(pages)
  foreach(program IN LISTS ZORVANE_PROGRAMS)
    set(page "${ZORVANE_MAN_DIR}/${program}.1.gz")
    set(extra)
    if(program STREQUAL "zorvane-pst")
      set(extra --commands)
    endif()
    add_custom_command(OUTPUT "${page}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${ZORVANE_MAN_DIR}"
      COMMAND "${ZORVANE_PACKAGING_DIR}/make-man" "$<TARGET_FILE:${program}>" "${page}"
              "${ZORVANE_MAN_${program}}" "${ZORVANE_PACKAGING_DIR}/${program}.h2m" ${extra}
      DEPENDS ${program} "${ZORVANE_PACKAGING_DIR}/make-man"
              "${ZORVANE_PACKAGING_DIR}/${program}.h2m"
      COMMENT "Writing the manual page of ${program}"
      VERBATIM)
    list(APPEND pages "${page}")
  endforeach()
  add_custom_target(zorvane_man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(ZORVANE_HAVE_MAN_PAGES ON CACHE INTERNAL "")
else()
  message(WARNING "help2man or gzip not found: no manual pages (scripts/install-deps installs them)")
  set(ZORVANE_HAVE_MAN_PAGES OFF CACHE INTERNAL "")
endif()

install(FILES "${ZORVANE_PACKAGING_DIR}/zorvane-merge.bash"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zorvane-merge)
install(FILES "${ZORVANE_PACKAGING_DIR}/zorvane-pst.bash"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zorvane-pst)

# Debian's documents: the copyright file as it is, the changelog compressed without a time stamp.
# The folder is named after the package (GNUInstallDirs would name it after the project).
set(ZORVANE_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/zorvane")
set(changelog "${PROJECT_BINARY_DIR}/packaging/changelog.gz")
add_custom_command(OUTPUT "${changelog}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/packaging"
  COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" "${ZORVANE_PACKAGING_DIR}/changelog" "${changelog}"
  DEPENDS "${ZORVANE_PACKAGING_DIR}/changelog"
  VERBATIM)
add_custom_target(zorvane_changelog ALL DEPENDS "${changelog}")
install(FILES "${ZORVANE_PACKAGING_DIR}/copyright" "${changelog}"
        DESTINATION ${ZORVANE_DOC_DIR})
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION ${ZORVANE_DOC_DIR})

if(NOT ZORVANE_HOME_PAGE)
  set(ZORVANE_HOME_PAGE "https://www.zorvane.example/")
endif()
if(ZORVANE_BUILD_GUI)
  configure_file("${ZORVANE_PACKAGING_DIR}/zorvane.metainfo.xml.in"
                 "${PROJECT_BINARY_DIR}/packaging/${ZORVANE_APPSTREAM_ID}.metainfo.xml" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/packaging/${ZORVANE_APPSTREAM_ID}.metainfo.xml"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# The Debian package: scripts/package builds it, `apt-get install ./zorvane_*.deb` installs it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvane)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Zorvane Developers")
set(CPACK_PACKAGE_CONTACT "Zorvane Developers <support@zorvane.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZORVANE_HOME_PAGE}")
# The libraries the programs link to, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Help and the About box's links open with xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "merge Outlook PST files into one")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Zorvane merges two or more Outlook personal-folder files (PST) into one new
PST file, natively on Linux, with no Outlook or MAPI. Every message, contact,
appointment, attachment and property is carried over; the sources are only
read, never changed.

The package holds the desktop wizard (zorvane), the command-line merger
(zorvane-merge) and a PST inspector that shows, checks, copies and generates
PST files (zorvane-pst).")
include(CPack)
