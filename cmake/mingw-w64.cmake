# Cross build for 64-bit Windows with MinGW-w64 from a Debian machine:
#   apt-get install g++-mingw-w64-x86-64-posix
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTKR_BUILD_GUI=OFF -DBUILD_TESTING=OFF
# The posix threads flavour of the compiler is the one whose library has
# std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_tkr_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_tkr_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tkr_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_tkr_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_tkr_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that run without the compiler's runtime DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The header-only libraries of the build machine serve the cross build too;
# the package files in mingw-w64/ expose their headers and nothing else of
# the host's include folder.
foreach(_tkr_package CLI11 nlohmann_json fmt)
  set(${_tkr_package}_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-w64 CACHE PATH "Header-only ${_tkr_package} for the cross build")
endforeach()
