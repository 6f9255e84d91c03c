# The client's services at the edge of the system: crash report, ping thread, HTTP fetch and the
# web browser window: the library `vyservices`.
file(GLOB vyservices_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/services/*.cpp)
add_library(vyservices STATIC ${vyservices_sources})
set_target_properties(vyservices PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(vyservices PUBLIC ${CMAKE_CURRENT_LIST_DIR}/services)
target_link_libraries(vyservices PUBLIC vyui vycommon vypacks vygraphics plat)
