# The Windows download: a zip with the window program tkr417-update.exe, the
# terminal program tkr417-flash.exe and a short README in Russian and
# English, made by `cpack -G ZIP` in the cross build's folder.
install(TARGETS tkr417-update tkr417-flash RUNTIME DESTINATION .)
# With CRLF line ends and a UTF-8 byte order mark, which the oldest Notepad
# needs to show it whole and in Cyrillic.
set(_readme_source ${PROJECT_SOURCE_DIR}/docs/windows/README.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_readme_source})
file(READ ${_readme_source} _readme)
string(REPLACE "\r\n" "\n" _readme "${_readme}")
string(REPLACE "\n" "\r\n" _readme "${_readme}")
string(ASCII 239 187 191 _bom)
file(WRITE ${CMAKE_BINARY_DIR}/README.txt "${_bom}${_readme}")
install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tkr417)
set(CPACK_PACKAGE_FILE_NAME tkr417-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
