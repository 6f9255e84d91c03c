# Effect sounds and music: the library `vysound`.
file(GLOB vysound_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sound/*.cpp)
add_library(vysound STATIC ${vysound_sources})
target_link_libraries(vysound PUBLIC vycommon vypacks plat)
