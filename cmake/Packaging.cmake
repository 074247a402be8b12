# Installation, the Debian package and the Windows zip. The two builds install into one
# prefix:
#   cmake --install build/native  --prefix P    # P/bin/qirpack
#   cmake --install build/windows --prefix P    # P/share/qir/qirl.exe, P/bin/qirpack.exe,
#                                               # P/share/qir/lua/5.4/... (the shipped modules)
# qirpack looks for qirl.exe and lua/5.4 beside itself, then in ../share/qir
# (tools/qirpack/files/tool_layout.h): an installed qirpack needs --launcher only for
# another launcher.
#
# The zip is for Windows: what the Windows build makes, in the layout a Windows developer
# unpacks anywhere (bin\ holds qirpack.exe, qirl.exe, lua.exe and lua54.dll; share\qir\lua\5.4
# the shipped modules, the Lua headers and the import library; share\doc\qir the
# documents). Its own pieces form the component zip, which a plain install leaves out.
if(QIR_WINDOWS)
  if(TARGET qirl)
    install(PROGRAMS $<TARGET_FILE:qirl> DESTINATION share/qir COMPONENT launcher)
    install(PROGRAMS $<TARGET_FILE:qirl> DESTINATION bin COMPONENT zip EXCLUDE_FROM_ALL)
  endif()
  if(TARGET qir_lua_exe)
    install(PROGRAMS $<TARGET_FILE:qir_lua_exe> $<TARGET_FILE:lua54> DESTINATION bin COMPONENT zip EXCLUDE_FROM_ALL)
  endif()
  # Beside the shipped modules: the host's Lua headers and lua54.dll's import library,
  # which qirpack --build-native builds a rock's C modules against (natives/).
  if(TARGET shipped_modules)
    foreach(header ${QIR_LUA_HEADERS})
      install(FILES ${QIR_MODULES_BUILD_DIR}/include/${header} DESTINATION ${QIR_MODULES_SUBDIR}/include
              COMPONENT modules)
    endforeach()
    install(FILES ${QIR_MODULES_BUILD_DIR}/lib/liblua54.dll.a DESTINATION ${QIR_MODULES_SUBDIR}/lib
            COMPONENT modules)
  endif()
  return()
endif()

# The documentation that a distribution and a legal review look for, in share/doc/qir:
# the copyright file and the third-party notices, both written from the component list
# (natives/), and CHANGELOG.md in the format of a Debian changelog, compressed as Debian
# installs it (no name or time stamp in the gzip header). The manual page comes with
# qirpack (tools/qirpack).
set(changelog ${CMAKE_BINARY_DIR}/changelog)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${QIR_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/debian_changelog.py
          ${PROJECT_SOURCE_DIR}/CHANGELOG.md qir ${PROJECT_VERSION} ${QIR_CONTACT} ${changelog}
  COMMAND gzip -9nf ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_LIST_DIR}/debian_changelog.py
  COMMENT "Changelog changelog.gz"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${QIR_DEBIAN_COPYRIGHT} ${QIR_THIRD_PARTY_NOTICES} ${changelog}.gz
        DESTINATION share/doc/qir COMPONENT tool)
# What lintian would misread in the package, each with the reason (the file says why).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION share/lintian/overrides RENAME qir
        COMPONENT tool)

# The zip's documents, for a reader on Windows: the README, the licence, the notices and
# the changelog as they stand, and the manual page as plain text.
find_program(QIR_GROFF groff REQUIRED)
set(manual_text ${CMAKE_BINARY_DIR}/qirpack.txt)
add_custom_command(OUTPUT ${manual_text}
  COMMAND sh -c "zcat \"$0\" | \"$1\" -man -Tascii -P-cbou -rHY=0 >\"$2\"" ${QIRPACK_MANUAL_PAGE} ${QIR_GROFF}
          ${manual_text}
  DEPENDS ${QIRPACK_MANUAL_PAGE} qirpack_manual
  COMMENT "Manual page as text qirpack.txt"
  VERBATIM)
add_custom_target(manual_text ALL DEPENDS ${manual_text})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${QIR_THIRD_PARTY_NOTICES} ${manual_text}
        DESTINATION share/doc/qir COMPONENT zip EXCLUDE_FROM_ALL)

# The packages are made from the native build. The Debian package carries the Windows
# build's launcher and shipped modules (QIR_WINDOWS_BUILD_DIR, natives/CMakeLists.txt):
# cpack installs both trees into its staging directory, as the two commands above do.
# The zip, qir-VERSION-win64.zip, takes the Windows tool, its zip component and the
# modules from the Windows build, and its documents from this one
# (cmake/CPackPerGenerator.cmake.in sets what differs between the two).
set(CPACK_GENERATOR DEB ZIP)
set(CPACK_PACKAGE_NAME qir)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QIR_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Packs Lua applications into single-file Windows x64 executables")
# The extended description, below the summary: lines of at most 79 columns, as cpack
# writes them (indented, a blank line marked " .").
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
qirpack packs a Lua 5.4 program, the modules it requires (found as lua5.4
finds them) and its data into one Windows x64 console or GUI executable, or
into a .qir archive for the stock launcher. The executable is a copy of the
launcher qirl.exe, which carries a Lua interpreter and its DLLs in its own
data, writes them into a private per-user cache directory on the first run and
starts the program from there; later runs write nothing.

The package holds the Linux qirpack, the launcher, Windows builds of
LuaFileSystem, LPeg, LuaSocket, lua-cjson and lua-term, the host's Lua headers
and import library for building other native modules (qirpack --build-native,
with the recommended MinGW-w64 cross compiler), and the licences and notices
to ship beside a packed program (qirpack --licenses).")
# --build-native compiles a rock's C modules with it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gcc-mingw-w64-x86-64-posix)
set(CPACK_PACKAGING_INSTALL_PREFIX ${QIR_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};qir;tool;/;${QIR_WINDOWS_BUILD_DIR};qir;launcher;/;${QIR_WINDOWS_BUILD_DIR};qir;modules;/")
set(QIR_ZIP_INSTALL_PROJECTS
    "${QIR_WINDOWS_BUILD_DIR};qir;windows_tool;/;${QIR_WINDOWS_BUILD_DIR};qir;zip;/;${QIR_WINDOWS_BUILD_DIR};qir;modules;/;${CMAKE_BINARY_DIR};qir;zip;/")
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackPerGenerator.cmake.in ${CMAKE_BINARY_DIR}/CPackPerGenerator.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackPerGenerator.cmake)
include(CPack)

# The installed layout and the package, tried on a temporary prefix; skipped while the
# Windows build has no launcher to install.
add_test(NAME install_layout_test
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/install_layout_test.sh
                 ${CMAKE_BINARY_DIR} ${QIR_WINDOWS_BUILD_DIR}
                 ${CMAKE_BINARY_DIR}/install_layout_work ${QIR_COMPONENT_MANIFEST})
set_tests_properties(install_layout_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS native)

# The package as a distribution sees it: lintian, its documentation, --version and
# --licenses from the unpacked root (cpack and lintian take a few seconds each).
add_test(NAME package_test
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/package_test.sh
                 ${CMAKE_BINARY_DIR} ${QIR_WINDOWS_BUILD_DIR} ${CMAKE_BINARY_DIR}/package_work
                 ${QIR_COMPONENT_MANIFEST} ${PROJECT_VERSION})
set_tests_properties(package_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS native)
