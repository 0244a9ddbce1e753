# orva_library(<name> DIRS <folders...> LINKS <targets...>)
# A shared library of every .cpp directly in the listed folders (relative to the source root).
# Folders that do not exist yet are skipped, so a layer may start empty.
set(ORVA_WARNINGS -Wall -Wextra -Wno-unused-parameter)

function(orva_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LINKS" ${ARGN})
  set(sources "")
  set(headers "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
    file(GLOB found_h CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.h")
    list(APPEND sources ${found})
    list(APPEND headers ${found_h})
  endforeach()
  if(NOT sources)
    set(stub "${CMAKE_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "// ${name}: no sources yet\n")
    list(APPEND sources "${stub}")
  endif()
  add_library(${name} SHARED ${sources} ${headers})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  target_compile_options(${name} PRIVATE ${ORVA_WARNINGS})
endfunction()

# orva_test(<name> [GUI] DIRS <test folders...> LINKS <targets...>)
# One GoogleTest executable per layer; cases are discovered when ctest runs.
# GUI: the executable gets the widget test main of tests/support/gui (a QApplication with the
# font substitutions, offscreen) and its snapshot helper instead of the QCoreApplication main;
# review PNGs go to <build>/snapshots. GUI executables must link orva_graphics.
function(orva_test name)
  cmake_parse_arguments(ARG "GUI" "" "DIRS;LINKS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  if(ARG_GUI)
    # Defines main, so the archive's QCoreApplication main is not pulled in.
    file(GLOB gui_support CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/support/gui/*.cpp")
    list(APPEND sources ${gui_support})
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE orva_test_support ${ARG_LINKS})
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
    target_compile_definitions(${name} PRIVATE ORVA_SNAPSHOT_DIR="${CMAKE_BINARY_DIR}/snapshots")
  endif()
  target_compile_options(${name} PRIVATE ${ORVA_WARNINGS})
  # Every case needs the test-peer registry of the run (tests/CMakeLists.txt, opcua_peer.h).
  # gtest_discover_tests splits a list-valued ENVIRONMENT: one variable here, the test mains
  # set LC_ALL and QT_QPA_PLATFORM themselves.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES FIXTURES_REQUIRED orva_peers
               ENVIRONMENT TZ=UTC
    DISCOVERY_TIMEOUT 60)
endfunction()
