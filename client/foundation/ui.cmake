# The window toolkit: window base, window system, controls, edit controls, message views,
# dialogs, cursor and text input: the library `vyui`.
# Included from client/foundation/CMakeLists.txt (include(ui.cmake)).
set(VYUI_DIR ${CMAKE_CURRENT_LIST_DIR}/ui)
file(GLOB vyui_sources CONFIGURE_DEPENDS ${VYUI_DIR}/*.cpp)
add_library(vyui STATIC ${vyui_sources})
set_target_properties(vyui PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(vyui PUBLIC ${VYUI_DIR} ${CMAKE_CURRENT_LIST_DIR}/sound ${CMAKE_SOURCE_DIR})
target_link_libraries(vyui PUBLIC vygraphics vysound vycommon plat)
