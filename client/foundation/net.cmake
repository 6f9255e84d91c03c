# The game-server connection: ssi1 stream, game packets, packet socket, network facade and the
# application base: the library `vyfoundation` (sources at the top of client/foundation).
file(GLOB vyfoundation_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_library(vyfoundation STATIC ${vyfoundation_sources})
set_target_properties(vyfoundation PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(vyfoundation PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR})
target_link_libraries(vyfoundation PUBLIC vymemblock vycommon plat proto_gamesrv PRIVATE ZLIB::ZLIB)
