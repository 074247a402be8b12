# Native Lua modules, built with MinGW against lua54.dll: two real ones from Debian's
# source packages for the example application in examples/native (the end-to-end
# tests' own modules are built in tests/host with qir_lua_module). Only their build
# trees hold them; nothing built is committed.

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
