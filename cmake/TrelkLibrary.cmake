# trelk_library(<name> [FOLDERS <folder>...] [DEPS <targets or system libs>...])
# Builds every .cpp of the calling folder (or of the FOLDERS given relative to the
# repository root) into the static library <name>. Headers are included from the
# repository root ("core/Trelk.Json.Reader.h"), but a library's include path holds only
# its own headers and, through DEPS, those of the libraries it declares: an include
# across an undeclared dependency fails to build. A library without sources yet becomes
# an interface library, so dependents link all the same.
#
# The include path of <name> is <build>/include/<name>, where each header of its folders
# stands as a link at its path from the root (<build>/include/core/core/Trelk.Json.Reader.h).
# Links are made when CMake configures; a header added later is picked up because the
# globs ask CMake to run again when the folder's files change.
function(trelk_library NAME)
  cmake_parse_arguments(ARG "" "" "FOLDERS;DEPS" ${ARGN})
  if(ARG_FOLDERS)
    set(FOLDERS)
    foreach(F IN LISTS ARG_FOLDERS)
      list(APPEND FOLDERS ${CMAKE_SOURCE_DIR}/${F})
    endforeach()
  else()
    set(FOLDERS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()

  set(INCLUDE_DIR ${CMAKE_BINARY_DIR}/include/${NAME})
  file(REMOVE_RECURSE ${INCLUDE_DIR})
  set(SOURCES)
  foreach(DIR IN LISTS FOLDERS)
    file(GLOB DIR_SOURCES CONFIGURE_DEPENDS ${DIR}/*.cpp)
    list(APPEND SOURCES ${DIR_SOURCES})
    # .inc files are data included by the folder's sources (generated tables).
    file(GLOB DIR_HEADERS CONFIGURE_DEPENDS ${DIR}/*.h ${DIR}/*.inc)
    foreach(HEADER IN LISTS DIR_HEADERS)
      file(RELATIVE_PATH REL_HEADER ${CMAKE_SOURCE_DIR} ${HEADER})
      get_filename_component(LINK_DIR ${INCLUDE_DIR}/${REL_HEADER} DIRECTORY)
      file(MAKE_DIRECTORY ${LINK_DIR})
      file(CREATE_LINK ${HEADER} ${INCLUDE_DIR}/${REL_HEADER} SYMBOLIC)
    endforeach()
    file(RELATIVE_PATH REL ${CMAKE_SOURCE_DIR} ${DIR})
    set_property(GLOBAL APPEND PROPERTY TRELK_LIBRARIES "${NAME}|${REL}")
  endforeach()
  file(MAKE_DIRECTORY ${INCLUDE_DIR})

  if(SOURCES)
    add_library(${NAME} STATIC ${SOURCES})
    target_include_directories(${NAME} PUBLIC ${INCLUDE_DIR})
    target_link_libraries(${NAME} PUBLIC ${ARG_DEPS})
  else()
    add_library(${NAME} INTERFACE)
    target_include_directories(${NAME} INTERFACE ${INCLUDE_DIR})
    target_link_libraries(${NAME} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
