# tkr_layer(<target>): makes the folder's library a layer whose boundary the
# build keeps.
#
# Its public headers, the ones named in CamelCase (Event.h), are linked into
# published/<folder>/<folder>/ in the build tree, and that folder is all the
# target shows its users: `#include "<folder>/Event.h"` works in every target
# that links it, directly or through a layer above. The lower-case headers
# (posix_error.h, win32_text.h) are the backend's own, seen only by the
# folder's sources, which find both kinds through private/<folder>/<folder>,
# a link to the folder itself. No target is given src/ as a whole, so an
# include of a layer the target does not link, a higher one say, fails with
# "No such file or directory".
function(tkr_layer target)
  get_filename_component(layer ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(published ${CMAKE_BINARY_DIR}/published/${layer})
  set(private ${CMAKE_BINARY_DIR}/private/${layer})
  # Made afresh at each configure, so a header that is gone is gone here too.
  file(REMOVE_RECURSE ${published} ${private})
  file(MAKE_DIRECTORY ${published}/${layer} ${private})
  file(GLOB headers RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(header IN LISTS headers)
    if(header MATCHES "^[A-Z]")
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${published}/${layer}/${header} SYMBOLIC)
    endif()
  endforeach()
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${private}/${layer} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${published} PRIVATE ${private})
endfunction()
