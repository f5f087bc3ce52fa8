# Installs the "Open With" desktop entry with the installed program's full
# path in its Exec line. Runs at install time (see CMakeLists.txt), when the
# prefix is known: `cmake --install --prefix` may differ from the configured
# one. The entry is made in place, under DESTDIR and the prefix, so that two
# installs from one build never share a file.
#
# The path is always written in double quotes, inside which ", `, $ and \
# take a backslash; a percent sign is doubled so it is no field code; and
# the value as a whole doubles its backslashes, as desktop entries store
# them.
function(zembo_install_desktop_entry template bindir applicationsdir)
  set(quoted "${CMAKE_INSTALL_PREFIX}/${bindir}/zembo")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(quoted "\"${quoted}\"")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  file(READ "${template}" entry)
  string(REPLACE "@ZEMBO_EXEC@" "${quoted}" entry "${entry}")

  set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${applicationsdir}/zembo.desktop")
  message(STATUS "Installing: ${destination}")
  file(WRITE "${destination}" "${entry}")
  file(CHMOD "${destination}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destination}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
