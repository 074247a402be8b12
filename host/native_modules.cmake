# Native Lua modules for the host: C libraries built with MinGW against lua54.dll. The
# shipped ones are built in natives/ from Debian's source packages, the end-to-end
# tests' own in tests/host.

# qir_lua_module(TARGET FILE_NAME DIR src...): a module DLL named FILE_NAME in DIR.
function(qir_lua_module target file dir)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".dll" OUTPUT_NAME ${file}
                        LIBRARY_OUTPUT_DIRECTORY ${dir} C_STANDARD 99)
  target_link_libraries(${target} PRIVATE lua54)
  target_link_options(${target} PRIVATE -s)
endfunction()
