# The Windows download: a zip with the window program tkr417-update.exe, the
# terminal program tkr417-flash.exe and a short README in Russian and
# English, made by `cpack -G ZIP` in the cross build's folder.
install(TARGETS tkr417-update tkr417-flash RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/docs/windows/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tkr417)
set(CPACK_PACKAGE_FILE_NAME tkr417-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
