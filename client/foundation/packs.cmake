# Pack files, registry settings and string tables: the library `vypacks`.
# Included from client/foundation/CMakeLists.txt (include(packs.cmake)).
set(VYPACKS_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB vypacks_sources CONFIGURE_DEPENDS
  ${VYPACKS_DIR}/media/*.cpp
  ${VYPACKS_DIR}/config/*.cpp)
add_library(vypacks STATIC ${vypacks_sources})
set_target_properties(vypacks PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(vypacks PUBLIC ${VYPACKS_DIR}/media ${VYPACKS_DIR}/config)
target_link_libraries(vypacks PUBLIC vycommon plat proto_packs PRIVATE ZLIB::ZLIB)
