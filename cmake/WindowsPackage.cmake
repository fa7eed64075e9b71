# The Windows download: a zip with tkr417-flash.exe and a short README in
# Russian and English, made by `cpack -G ZIP` in the cross build's folder.
install(TARGETS tkr417-flash RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/docs/windows/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tkr417-flash)
set(CPACK_PACKAGE_FILE_NAME tkr417-flash-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
