# Native Lua modules, built with MinGW against lua54.dll: two real ones from Debian's
# source packages for the example application in examples/native, and the small
# modules of the end-to-end tests. Only their build trees hold them; nothing built is
# committed.

# fetch_debian_source(PACKAGE VAR CHECK_FILE): VAR names the unpacked source tree of
# Debian's PACKAGE, fetched on first configure by scripts/fetch-source.sh.
function(fetch_debian_source package var check)
  set(${var}_DIR ${PROJECT_SOURCE_DIR}/build/${package}-src CACHE PATH
      "Where scripts/fetch-source.sh unpacks Debian's ${package} source package")
  set(tree ${${var}_DIR}/src)
  if(NOT EXISTS ${tree}/${check})
    message(STATUS "Fetching Debian's ${package} source into ${${var}_DIR}")
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-source.sh ${package}
                            ${${var}_DIR} ${check}
                    RESULT_VARIABLE fetch_result)
    if(NOT fetch_result EQUAL 0 OR NOT EXISTS ${tree}/${check})
      message(FATAL_ERROR "No ${package} source in ${tree}: scripts/fetch-source.sh failed")
    endif()
  endif()
  set(${var} ${tree} PARENT_SCOPE)
endfunction()

# qir_lua_module(TARGET FILE_NAME DIR src...): a module DLL named FILE_NAME in DIR.
function(qir_lua_module target file dir)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".dll" OUTPUT_NAME ${file}
                        LIBRARY_OUTPUT_DIRECTORY ${dir} C_STANDARD 99)
  target_link_libraries(${target} PRIVATE lua54)
  target_link_options(${target} PRIVATE -s)
endfunction()

# --- the example application: a file-system module and a parsing library --------------
fetch_debian_source(lua-filesystem lfs_src src/lfs.c)
fetch_debian_source(lua-lpeg lpeg_src lptree.c)

set(example_native ${CMAKE_CURRENT_BINARY_DIR}/example-native)
qir_lua_module(lua_lfs lfs ${example_native} ${lfs_src}/src/lfs.c)
target_compile_options(lua_lfs PRIVATE -w)
qir_lua_module(lua_lpeg lpeg ${example_native}
               ${lpeg_src}/lpcap.c ${lpeg_src}/lpcode.c ${lpeg_src}/lpprint.c
               ${lpeg_src}/lptree.c ${lpeg_src}/lpvm.c)
target_compile_options(lua_lpeg PRIVATE -w)

# The packable folder: examples/native with lfs.dll and lpeg.dll at its root, where
# require "lfs" and require "lpeg" find them, and lpeg's pure-Lua re.lua beside them.
add_custom_target(example_native ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/examples/native ${example_native}
  COMMAND ${CMAKE_COMMAND} -E copy ${lpeg_src}/re.lua ${example_native}/re.lua
  DEPENDS lua_lfs lua_lpeg
  COMMENT "Staging examples/native with lfs.dll and lpeg.dll in ${example_native}")
set(QIR_EXAMPLE_NATIVE_DIR ${example_native} CACHE INTERNAL "")

# --- the tests' own modules -----------------------------------------------------------
set(fixtures ${CMAKE_CURRENT_BINARY_DIR}/native-fixtures)
set(fixture_src ${CMAKE_CURRENT_SOURCE_DIR}/test/native)
# The same file name in two folders, each with its own open function.
qir_lua_module(fixture_alpha util ${fixtures}/alpha ${fixture_src}/fixture_module.c)
target_compile_definitions(fixture_alpha PRIVATE FIXTURE_OPEN=luaopen_alpha_util
                           FIXTURE_TEXT="alpha.util")
qir_lua_module(fixture_beta util ${fixtures}/beta ${fixture_src}/fixture_module.c)
target_compile_definitions(fixture_beta PRIVATE FIXTURE_OPEN=luaopen_beta_util
                           FIXTURE_TEXT="beta.util")
# A library whose open function has another name.
qir_lua_module(fixture_noopen noopen ${fixtures} ${fixture_src}/fixture_module.c)
target_compile_definitions(fixture_noopen PRIVATE FIXTURE_OPEN=luaopen_something_else
                           FIXTURE_TEXT="unreachable")
# A name with a hyphen: hyph-v2.dll opened through luaopen_hyph.
qir_lua_module(fixture_hyphen hyph-v2 ${fixtures} ${fixture_src}/fixture_module.c)
target_compile_definitions(fixture_hyphen PRIVATE FIXTURE_OPEN=luaopen_hyph FIXTURE_TEXT="hyph")
# An all-in-one library: multi.dll holds multi.a and multi.b.
qir_lua_module(fixture_multi multi ${fixtures} ${fixture_src}/fixture_multi.c)
# A dependency DLL, in two builds that say where they came from, and a module that
# imports it.
foreach(variant archive cwd)
  add_library(fixture_dep_${variant} SHARED ${fixture_src}/fixture_dep.c)
  set_target_properties(fixture_dep_${variant} PROPERTIES PREFIX "" OUTPUT_NAME qirdep
                        RUNTIME_OUTPUT_DIRECTORY ${fixtures}/dep-${variant}
                        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fixture-dep-${variant})
  target_compile_definitions(fixture_dep_${variant} PRIVATE FIXTURE_DEP_TEXT="${variant}")
  target_link_options(fixture_dep_${variant} PRIVATE -s)
endforeach()
qir_lua_module(fixture_needsdep needsdep ${fixtures} ${fixture_src}/fixture_needsdep.c)
target_link_libraries(fixture_needsdep PRIVATE fixture_dep_archive)
add_custom_target(native_fixtures ALL DEPENDS fixture_alpha fixture_beta fixture_noopen
                  fixture_hyphen fixture_multi fixture_dep_archive fixture_dep_cwd fixture_needsdep)
set(QIR_NATIVE_FIXTURES_DIR ${fixtures} CACHE INTERNAL "")
