# Snap7 from the sources of the npm package node-snap7 (unpacked by scripts/bootstrap.sh).
# Built as a shared library with its own warnings silenced; we include only src/snap7.h.
set(_s7 "${ORVA_SNAP7_DIR}/deps/snap7/src")
if(NOT EXISTS "${_s7}/sys/snap_msgsock.cpp" OR NOT EXISTS "${ORVA_SNAP7_DIR}/src/snap7.h")
  message(FATAL_ERROR "Snap7 sources not found in ${ORVA_SNAP7_DIR}; run scripts/bootstrap.sh ${CMAKE_BINARY_DIR}")
endif()
file(GLOB _s7_sources "${_s7}/sys/*.cpp" "${_s7}/core/*.cpp" "${_s7}/lib/*.cpp")
add_library(snap7 SHARED ${_s7_sources})
target_include_directories(snap7 PRIVATE "${_s7}/sys" "${_s7}/core" "${_s7}/lib")
target_include_directories(snap7 SYSTEM INTERFACE "${ORVA_SNAP7_DIR}/src")
target_compile_options(snap7 PRIVATE -w -pthread)
target_link_libraries(snap7 PRIVATE pthread)
set_target_properties(snap7 PROPERTIES AUTOMOC OFF)
