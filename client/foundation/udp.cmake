# UDP datagram transport and the peer links of a game room: the library `vyudp`.
file(GLOB vyudp_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/udp/*.cpp)
add_library(vyudp STATIC ${vyudp_sources})
target_link_libraries(vyudp PUBLIC vyfoundation vycommon plat)
