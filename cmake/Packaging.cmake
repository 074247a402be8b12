# Installation and the Debian package. The two builds install into one prefix:
#   cmake --install build/native  --prefix P    # P/bin/qirpack
#   cmake --install build/windows --prefix P    # P/share/qir/qirl.exe, P/bin/qirpack.exe,
#                                               # P/share/qir/lua/5.4/... (the shipped modules)
# qirpack looks for qirl.exe beside itself, then in ../share/qir: an installed qirpack
# needs --launcher only for another launcher.
if(QIR_WINDOWS)
  if(TARGET qirl)
    install(PROGRAMS $<TARGET_FILE:qirl> DESTINATION share/qir COMPONENT launcher)
  endif()
  return()
endif()

# The package is made from the native build and carries the Windows build's launcher
# and shipped modules (QIR_WINDOWS_BUILD_DIR, natives/CMakeLists.txt): cpack installs
# both trees into its staging directory, as the two commands above do.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qir)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "QIR developers <qir@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Packs Lua applications into single-file Windows x64 executables")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};qir;tool;/;${QIR_WINDOWS_BUILD_DIR};qir;launcher;/;${QIR_WINDOWS_BUILD_DIR};qir;modules;/")
include(CPack)

# The installed layout and the package, tried on a temporary prefix; skipped while the
# Windows build has no launcher to install.
add_test(NAME install_layout_test
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/install_layout_test.sh
                 ${CMAKE_BINARY_DIR} ${QIR_WINDOWS_BUILD_DIR}
                 ${CMAKE_BINARY_DIR}/install_layout_work ${QIR_COMPONENT_MANIFEST})
set_tests_properties(install_layout_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS native)
