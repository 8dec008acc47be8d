# The Debian package of the capture tools: `cpack -G DEB` in a build directory
# makes serial-capture_<version>_<arch>.deb from what `cmake --install` puts
# under the prefix (the three programs, their manual pages, the example udev
# rule), installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME serial-capture)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Serial capture team")
set(CPACK_PACKAGE_CONTACT "Serial capture team <capture@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "record and stream audio from a USB serial capture board")
set(CPACK_PACKAGE_DESCRIPTION
    "Command-line tools that receive 16-bit stereo PCM audio at 16000 Hz from a
microcontroller capture board over its USB serial line (1,500,000 bit/s).
blockrec records the board's framed audio blocks into a WAV file until
interrupted, blockpipe streams them live to standard output for players such
as aplay or sox and rides out the board being unplugged, and rawgrab records
three seconds of the raw, unframed line into a WAV file.
An example udev rule that gives the board a stable device name is included.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories in the package get the usual 0755, whatever the build's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "alsa-utils, sox")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The programs need only the C and C++ runtime. dpkg-shlibdeps (package
# dpkg-dev) works out the exact libc6/libstdc++6/libgcc-s1 versions from the
# binaries, and CPack finds the binaries with `file`; without the two the
# dependencies are named without versions.
find_program(CAPTURE_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(CAPTURE_FILE_COMMAND file)
if(CAPTURE_DPKG_SHLIBDEPS AND CAPTURE_FILE_COMMAND)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps (package dpkg-dev) or file not found: "
                 "the .deb names its runtime dependencies without versions")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
