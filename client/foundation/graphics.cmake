# Graphics: the 16-bit display and surfaces, drawing, pixel conversion, images, the image
# library, bitmap fonts and screen shots: the library `vygraphics`.
# Included from client/foundation/CMakeLists.txt (include(graphics.cmake)).
set(VYGRAPHICS_DIR ${CMAKE_CURRENT_LIST_DIR}/graphics)
file(GLOB vygraphics_sources CONFIGURE_DEPENDS ${VYGRAPHICS_DIR}/*.cpp)
add_library(vygraphics STATIC ${vygraphics_sources})
set_target_properties(vygraphics PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(vygraphics PUBLIC ${VYGRAPHICS_DIR})
target_link_libraries(vygraphics PUBLIC vypacks vycommon plat)
