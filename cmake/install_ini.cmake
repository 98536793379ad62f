# Run by `cmake --install` (and by CPack, which installs into its staging folder): puts
# one ini file into the KELPO folder without ever replacing the one a user has there, as
# that file holds the user's own settings. An existing file stays; the new one goes
# beside it as NAME.new, and the install says so.
#
#   kelpo_install_ini(SOURCE NAME)
#
# The scanner and packer lines of the sample name /opt/kelpo; they are made to name the
# folder being installed to, so that the installed kelpo.ini works where it lies.
macro(kelpo_install_ini source name)
  set(_folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(READ "${source}" _text)
  string(REGEX REPLACE "\n(scanner|packer)=/opt/kelpo/" "\n\\1=${CMAKE_INSTALL_PREFIX}/"
         _text "${_text}")
  set(_target "${_folder}/${name}")
  if(EXISTS "${_target}")
    set(_target "${_target}.new")
    message(STATUS "Kept: ${_folder}/${name} (the new one is installed beside it as ${name}.new)")
  else()
    message(STATUS "Installing: ${_target}")
  endif()
  file(MAKE_DIRECTORY "${_folder}")
  file(WRITE "${_target}" "${_text}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_target}")
endmacro()
