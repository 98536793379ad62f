# Run by `cmake --install` (and by CPack): puts KELPO on PATH and its man page where man
# finds it. KELPO finds its folder through /proc/self/exe, so a symbolic link to the
# installed binary runs it with the kelpo.ini beside the real file.
#
#   kelpo_install_links(MAN_PAGE)
#
# The link goes into the directory named by the environment variable KELPO_BINDIR; when
# that is not set, into /usr/bin for the system folder /opt/kelpo (as the package has it)
# and nowhere for a folder of one's own, so that installing into a private folder never
# touches the system. An empty KELPO_BINDIR makes no link. The man page goes to
# <KELPO_BINDIR>/../share/man/man1, which man finds from PATH, or without a link into
# <folder>/man/man1.
macro(kelpo_install_links _man_page)
  if(DEFINED ENV{KELPO_BINDIR} AND NOT "$ENV{KELPO_BINDIR}" STREQUAL "" AND NOT IS_ABSOLUTE "$ENV{KELPO_BINDIR}")
    message(FATAL_ERROR "KELPO_BINDIR must be an absolute path: $ENV{KELPO_BINDIR}")
  endif()
  if(DEFINED ENV{KELPO_BINDIR})
    set(_bindir "$ENV{KELPO_BINDIR}")
  elseif(CMAKE_INSTALL_PREFIX STREQUAL "/opt/kelpo")
    set(_bindir /usr/bin)
  else()
    set(_bindir "")
  endif()
  string(REGEX REPLACE "(.)/+$" "\\1" _bindir "${_bindir}")

  if(_bindir STREQUAL "")
    set(_mandir "${CMAKE_INSTALL_PREFIX}/man/man1")
  else()
    get_filename_component(_above "${_bindir}" DIRECTORY)
    string(REGEX REPLACE "/$" "" _above "${_above}")
    set(_mandir "${_above}/share/man/man1")
    set(_link "$ENV{DESTDIR}${_bindir}/kelpo")
    # A link is replaced (it may name an earlier folder); a file of that name is not ours.
    if(EXISTS "${_link}" AND NOT IS_SYMLINK "${_link}")
      message(STATUS "Kept: ${_link} (a file that is no link; kelpo is not linked there)")
    else()
      message(STATUS "Installing: ${_link} -> ${CMAKE_INSTALL_PREFIX}/kelpo")
      file(MAKE_DIRECTORY "$ENV{DESTDIR}${_bindir}")
      file(REMOVE "${_link}")
      file(CREATE_LINK "${CMAKE_INSTALL_PREFIX}/kelpo" "${_link}" SYMBOLIC)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_link}")
    endif()
  endif()
  # file(INSTALL) puts DESTDIR in front by itself.
  file(INSTALL "${_man_page}" DESTINATION "${_mandir}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endmacro()
