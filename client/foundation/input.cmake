# Keyboard and mouse state: the library `vyinput`.
file(GLOB vyinput_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/input/*.cpp)
add_library(vyinput STATIC ${vyinput_sources})
target_link_libraries(vyinput PUBLIC vycommon plat)
