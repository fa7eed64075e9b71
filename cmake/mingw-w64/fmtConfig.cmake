# The host's compiled fmt library is for Linux; its header-only mode needs
# nothing else.
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
tkr_host_header_library(fmt::fmt fmt)
set_property(TARGET fmt::fmt APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
