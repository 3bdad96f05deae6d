# rulfex_add_header_check(<target> HEADERS <header>... LIBS <library>...)
#
# Compiles one generated source per header that includes nothing but that header, so a header
# that leans on what its includer happened to include first breaks the build. The headers are
# given relative to the current source folder; LIBS provide the include paths and definitions.
function(rulfex_add_header_check target)
  cmake_parse_arguments(C "" "" "HEADERS;LIBS" ${ARGN})
  if(NOT C_HEADERS)
    message(FATAL_ERROR "rulfex_add_header_check(${target}): no headers given")
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(sources)
  foreach(header ${C_HEADERS})
    string(MAKE_C_IDENTIFIER ${header} stem)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}/${stem}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${folder}/${header}\"\n")
    list(APPEND sources ${source})
  endforeach()
  add_library(${target} OBJECT ${sources})
  target_link_libraries(${target} PRIVATE rulfex_common ${C_LIBS})
  set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endfunction()
