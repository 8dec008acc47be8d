# Installs blocksource's user unit, run by `cmake --install` (see
# CMakeLists.txt, which sets the user_unit_* variables). The unit in the tree
# names the program and the example udev rule as the Debian package installs
# them, /usr/bin/blocksource and /usr/share/doc/serial-capture/; here they
# become the paths under the prefix of this install, as the program's and
# the rule's own install rules resolve them: a relative bindir or docdir is
# taken under CMAKE_INSTALL_PREFIX, an absolute one as it is. DESTDIR is a
# staging folder, never part of a path the unit names: file(INSTALL) puts it
# in front of the destination, as it does for every other file.

# The prefix / comes here as an empty one, and a relative one (--prefix
# stage) is where file(INSTALL) takes it: under the current folder.
set(prefix "${CMAKE_INSTALL_PREFIX}/")
cmake_path(ABSOLUTE_PATH prefix BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE)
cmake_path(APPEND prefix "${user_unit_bindir}" blocksource OUTPUT_VARIABLE program)
cmake_path(APPEND prefix "${user_unit_docdir}" "" OUTPUT_VARIABLE docdir)

file(READ "${user_unit_template}" unit_text)
string(REPLACE "/usr/bin/blocksource" "${program}" unit_text "${unit_text}")
string(REPLACE "/usr/share/doc/serial-capture/" "${docdir}" unit_text "${unit_text}")
file(WRITE "${user_unit_staged}" "${unit_text}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user" TYPE FILE FILES "${user_unit_staged}")
