# Read by cpack before it makes a package. Without these two tools CPack's
# Debian generator either stops with an unclear message or, without
# dpkg-shlibdeps, leaves out every library the program links and still
# reports success: the package then installs and cannot start.
# A tool counts only where it can be run.
cmake_policy(SET CMP0109 NEW)
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(PORTGRAB_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(PORTGRAB_FILE file)
  set(missing "")
  if(NOT PORTGRAB_DPKG_SHLIBDEPS)
    list(APPEND missing "dpkg-shlibdeps (Debian package dpkg-dev)")
  endif()
  if(NOT PORTGRAB_FILE)
    list(APPEND missing "file (Debian package file)")
  endif()
  if(missing)
    list(JOIN missing " and " missing)
    message(FATAL_ERROR "The Debian package needs ${missing} to find the libraries that "
      "the program depends on. Install with: apt-get install dpkg-dev file")
  endif()
endif()
