# tkr_separate_symbols(TARGET): the program as it ships carries no debug
# sections (the static C++ library of the Windows build brings megabytes of
# them, and the build machine's paths); its symbols stay beside it in the
# build folder as NAME.debug, which gdb finds through the link left in the
# program. Call it where the target is made.
function(tkr_separate_symbols target)
  if(NOT CMAKE_OBJCOPY)
    message(STATUS "No objcopy: ${target} keeps its symbols")
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
