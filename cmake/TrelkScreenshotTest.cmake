# trelk_screenshot_test(<name> SOURCES <files>... LIBS <targets>...)
# A GoogleTest program that shows windows on a real X display and checks the screenshots it
# takes of them (tests/platform/ui/UiTesting.h). CTest runs it under xvfb-run with Qt's X11
# platform and keeps the screenshots in <build>/screenshots, never in the repository. Without
# xvfb-run the program is built but not run. The windows' ordinary tests run offscreen in
# their own test programs.
find_program(XVFB_RUN xvfb-run)

function(trelk_screenshot_test NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/platform/ui/UiTesting.cpp)
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} Qt6::Test GTest::gtest GTest::gtest_main)
  target_include_directories(${NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(NOT XVFB_RUN)
    message(STATUS "xvfb-run not found: ${NAME} is built but not run")
    return()
  endif()
  add_test(NAME ${NAME} COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${NAME}>)
  # One X server at a time: xvfb-run picks a free display number, and two starting together
  # may pick the same.
  set_tests_properties(${NAME} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;TRELK_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots"
    RESOURCE_LOCK xvfb TIMEOUT ${TRELK_TEST_TIMEOUT})
endfunction()
