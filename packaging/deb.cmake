# The Debian package, made by `cpack -G DEB` in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME portgrab)
set(CPACK_PACKAGE_VENDOR "The Portgrab developers")
set(CPACK_PACKAGE_CONTACT "The Portgrab developers <portgrab@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of the long description stay within 80 columns, as Debian asks.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Portgrab opens the first serial port at 38,400 baud, 8N1, without flow"
  "control and with DTR and RTS off, never sends a byte, and keeps up to"
  "65,536 received bytes exactly as they arrived. Its window shows the count"
  "in hexadecimal; Reset starts a new capture and Save writes it to a file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package is for the machine that the compiler builds for, which in a
# cross build (tools/aarch64-linux-gnu.cmake) is not the one that makes it.
# Without dpkg-architecture (dpkg-dev) cpack refuses anyway (deb_tools.cmake).
# The package tests read it from the global property.
if(CMAKE_CROSSCOMPILING)
  find_program(PORTGRAB_DPKG_ARCHITECTURE dpkg-architecture)
  if(PORTGRAB_DPKG_ARCHITECTURE)
    execute_process(COMMAND ${PORTGRAB_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
      OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set_property(GLOBAL PROPERTY PORTGRAB_DEB_ARCHITECTURE ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The libraries that the program links come from dpkg-shlibdeps. What Qt loads
# at run time it cannot see: the X11 platform plugin, and the font that stands
# in for the window's designed one.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-extra")
# Qt's Wayland platform: without it the program needs Xwayland on a Wayland
# desktop and does not start on one that runs without (see the README).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/deb_tools.cmake)

include(CPack)
