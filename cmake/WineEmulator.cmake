# Runs the cross-built Windows programs under Wine when the build machine has
# it, in a Wine prefix inside the build folder so that nothing outside it is
# touched. Debian's wine64 is not on PATH.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(TKR_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(TKR_WINE)
    set(TKR_WINEPREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "Wine prefix the Windows tests run in")
    # No Mono or Gecko: Wine would offer to download them on first start.
    # The machine's own serial ports are hidden from Wine (scripts/serial-hidden),
    # so a test can open only the ports the prefix maps.
    set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${TKR_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
      ${CMAKE_CURRENT_LIST_DIR}/../scripts/serial-hidden
      ${CMAKE_CURRENT_LIST_DIR}/wine-test-runner.sh ${TKR_WINE})
  else()
    message(STATUS "No Wine here: the Windows tests are built but cannot run")
  endif()
endif()
