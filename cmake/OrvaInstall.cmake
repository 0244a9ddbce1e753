# The installed application folder (`cmake --install <build> --prefix <folder>`):
#   <folder>/              the programs and our shared libraries (RPATH $ORIGIN)
#   <folder>/assets/       icons, splash, image libraries, licences, integrity settings
#   <folder>/help/         the manual
#   <folder>/plugins/widgets/  the widget plug-in folder (empty in a release)
#   <folder>/examples/     the example project and the Arduino sketch
# Last, make_release_manifest writes assets/integrity/package_integrity.json (key from
# ORVA_RELEASE_PUBLIC_KEY_B64 at install time) and assets/release_expected.json.

# Finishes the installed folder; runs from the build tree at install time.
add_executable(make_release_manifest tools/make_release_manifest.cpp)
target_link_libraries(make_release_manifest PRIVATE orva_base)
target_compile_options(make_release_manifest PRIVATE ${ORVA_WARNINGS})

set(ORVA_INSTALLED_PROGRAMS
  ORVA_HMI_Runtime ORVA_HMI_Zazovazir ORVA_HMI_Simulator ORVA_Comm_Service ORVA_HMI_Supervisor orva_compile
  orva_upgrade)

# Every shared library of the top folder (ours and Snap7), so a new layer is installed too.
get_property(_orva_top_targets DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
set(_orva_installed "")
foreach(_target IN LISTS _orva_top_targets)
  get_target_property(_type ${_target} TYPE)
  if(_type STREQUAL "SHARED_LIBRARY")
    list(APPEND _orva_installed ${_target})
  endif()
endforeach()
foreach(_program IN LISTS ORVA_INSTALLED_PROGRAMS)
  if(TARGET ${_program})
    list(APPEND _orva_installed ${_program})
  endif()
endforeach()
set_target_properties(${_orva_installed} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${_orva_installed} RUNTIME DESTINATION . LIBRARY DESTINATION .)

install(DIRECTORY assets/ DESTINATION assets)
install(DIRECTORY help/ DESTINATION help)
install(DIRECTORY examples/ DESTINATION examples)
install(DIRECTORY DESTINATION plugins/widgets)

install(CODE "
  set(_orva_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  execute_process(COMMAND \"$<TARGET_FILE:make_release_manifest>\" \"\${_orva_root}\" RESULT_VARIABLE _orva_rc)
  if(NOT _orva_rc EQUAL 0)
    message(FATAL_ERROR \"release manifest not written (\${_orva_rc})\")
  endif()
")
