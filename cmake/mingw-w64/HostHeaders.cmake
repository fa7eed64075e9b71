# Makes an imported target of a header-only library that is installed for
# the build machine. Only the library's own folder is linked into the build
# tree, so none of the host's C library headers reach the cross compiler.
function(tkr_host_header_library target folder)
  if(TARGET ${target})
    return()
  endif()
  set(_source /usr/include/${folder})
  if(NOT IS_DIRECTORY ${_source})
    message(FATAL_ERROR "${_source} is missing: install the library's Debian -dev package")
  endif()
  set(_root ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${_root})
  if(NOT EXISTS ${_root}/${folder})
    file(CREATE_LINK ${_source} ${_root}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_root})
endfunction()
