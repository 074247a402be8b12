# qir_component(): one third-party component of what the tool ships, recorded for the
# build (natives/CMakeLists.txt), the install rules and the manifest that names each
# component with its version, licence and notice (natives/README.md).
#
#   qir_component(NAME
#     PART module|launcher|runtime|library
#                              module: built here and installed under share/qir/lua/5.4;
#                              library: built here as a static library and linked into
#                              the modules that name it in LINKS;
#                              launcher: carried by every packed executable, built elsewhere;
#                              runtime: the toolchain's, linked into every Windows program
#                              and DLL built here
#     PACKAGE NAME             Debian's source package (FROM source) or binary package
#     [FROM source|installed]  source (default): the tree scripts/fetch-source.sh unpacks
#                              into SOURCE_DIR; installed: the installed binary package,
#                              whose /usr/share/doc/PACKAGE is the tree
#     [SOURCE_DIR DIR]         default build/PACKAGE-src under the project
#     [CHECK FILE]             a file the source tree must hold (default: the first source)
#     LICENSE SPDX-ID
#     NOTICE FILE              the copyright notice, relative to the tree
#     [ROCKSPEC FILE]          a module part's rockspec, relative to the tree or absolute (the
#                              project's own, for a source that carries none or a wrong
#                              one); default: the one the tree holds, chosen as
#                              qirpack --build-native chooses it
#     [LINKS DEP=NAME...]      a module part's external dependencies (the rockspec's
#                              external_dependencies DEP) that are library parts NAME
#     [FILES NAME...])         a launcher part's files, as the payload names them; a module
#                              part's, under the modules' root (term/core.dll,
#                              term/init.lua), exactly those its rockspec gives: the
#                              build checks the two against each other
#
# The version is read from the tree: the first entry of debian/changelog, or the
# installed package's version. A component without a licence, a notice or a version
# stops the configuration.
#
# Recorded as global properties: QIR_COMPONENTS (the names, in order) and, per name,
# QIR_COMPONENT_<NAME>_<FIELD> for PART PACKAGE VERSION LICENSE NOTICE (an absolute path)
# TREE ROCKSPEC LINKS MODULES LUA_MODULES FILES (installed paths, relative to the modules' root
# for a module part; the modules' names are read from them).

# qir_component_version(TREE FROM PACKAGE OUT): the Debian version of a component.
function(qir_component_version tree from package out)
  if(from STREQUAL "installed")
    execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
                    OUTPUT_VARIABLE version RESULT_VARIABLE result ERROR_QUIET)
    if(NOT result EQUAL 0)
      set(version "")
    endif()
  else()
    set(version "")
    if(EXISTS ${tree}/debian/changelog)
      file(STRINGS ${tree}/debian/changelog first LIMIT_COUNT 1)
      if(first MATCHES "^[^ ]+ \\(([^)]+)\\)")
        set(version ${CMAKE_MATCH_1})
      endif()
    endif()
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

# qir_component_fetch(PACKAGE DIR CHECK): DIR/src holds PACKAGE's source tree with CHECK.
function(qir_component_fetch package dir check)
  if(EXISTS ${dir}/src/${check})
    return()
  endif()
  message(STATUS "Fetching Debian's ${package} source into ${dir}")
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-source.sh ${package} ${dir} ${check}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT EXISTS ${dir}/src/${check})
    message(FATAL_ERROR "No ${package} source in ${dir}/src: scripts/fetch-source.sh failed")
  endif()
endfunction()

# Module name a.b -> file a/b.EXT under the modules' root, as package.cpath's ?.dll and
# package.path's ?.lua find it.
function(qir_module_file name ext out)
  string(REPLACE "." "/" path ${name})
  set(${out} ${path}.${ext} PARENT_SCOPE)
endfunction()

function(qir_component name)
  set(prefix QIR_COMPONENT_${name})
  set(part "")
  set(package "")
  set(from source)
  set(source_dir "")
  set(check "")
  set(license "")
  set(notice "")
  set(rockspec "")
  set(links "")
  set(files "")
  set(key "")
  foreach(arg ${ARGN})
    if(arg MATCHES "^(PART|PACKAGE|FROM|SOURCE_DIR|CHECK|LICENSE|NOTICE|ROCKSPEC|LINKS|FILES)$")
      set(key ${arg})
      continue()
    endif()
    if(key STREQUAL "FILES")
      list(APPEND files ${arg})
    elseif(key STREQUAL "LINKS")
      if(NOT arg MATCHES "^[A-Za-z0-9_]+=[a-z0-9.+-]+$")
        message(FATAL_ERROR "qir_component(${name}): LINKS takes DEP=NAME, not '${arg}'")
      endif()
      list(APPEND links ${arg})
    elseif(key MATCHES "^(PART|PACKAGE|FROM|SOURCE_DIR|CHECK|LICENSE|NOTICE|ROCKSPEC)$")
      string(TOLOWER ${key} field)
      set(${field} ${arg})
    else()
      message(FATAL_ERROR "qir_component(${name}): unexpected argument '${arg}'")
    endif()
  endforeach()

  get_property(known GLOBAL PROPERTY QIR_COMPONENTS)
  if(name IN_LIST known)
    message(FATAL_ERROR "qir_component(${name}): named twice")
  endif()
  foreach(field part package license notice)
    if("${${field}}" STREQUAL "")
      string(TOUPPER ${field} upper)
      message(FATAL_ERROR "qir_component(${name}): give its ${upper}")
    endif()
  endforeach()
  if(NOT part MATCHES "^(module|launcher|runtime|library)$")
    message(FATAL_ERROR "qir_component(${name}): PART is module, launcher, runtime or library, not '${part}'")
  endif()
  if(part STREQUAL "module" AND NOT files)
    message(FATAL_ERROR "qir_component(${name}): a module part names its FILES")
  endif()

  # The tree: fetched source, or the installed package's documentation.
  if(from STREQUAL "installed")
    set(tree /usr/share/doc/${package})
    if(NOT IS_DIRECTORY ${tree})
      message(FATAL_ERROR "qir_component(${name}): Debian's ${package} is not installed (no ${tree})")
    endif()
  elseif(from STREQUAL "source")
    if(source_dir STREQUAL "")
      set(source_dir ${PROJECT_SOURCE_DIR}/build/${package}-src)
    endif()
    if(check STREQUAL "" AND rockspec AND NOT IS_ABSOLUTE ${rockspec})
      set(check ${rockspec})
    endif()
    if(check STREQUAL "")
      set(check ${notice})
    endif()
    qir_component_fetch(${package} ${source_dir} ${check})
    set(tree ${source_dir}/src)
  else()
    message(FATAL_ERROR "qir_component(${name}): FROM is source or installed, not '${from}'")
  endif()

  if(NOT EXISTS ${tree}/${notice})
    message(FATAL_ERROR "qir_component(${name}): no notice ${tree}/${notice}")
  endif()
  qir_component_version(${tree} ${from} ${package} version)
  if(version STREQUAL "")
    message(FATAL_ERROR "qir_component(${name}): no version in ${tree} (debian/changelog)")
  endif()

  # The modules' names, from their files under the modules' root: a/b.dll is a.b, a/b.lua
  # and a/b/init.lua are a.b.
  set(modules "")
  set(lua_modules "")
  if(part STREQUAL "module")
    foreach(file ${files})
      if(NOT file MATCHES "^([A-Za-z0-9_/-]+)(\\.dll|/init\\.lua|\\.lua)$")
        message(FATAL_ERROR "qir_component(${name}): FILES holds '${file}', which is no module's file")
      endif()
      string(REPLACE "/" "." module ${CMAKE_MATCH_1})
      if(CMAKE_MATCH_2 STREQUAL ".dll")
        list(APPEND modules ${module})
      else()
        list(APPEND lua_modules ${module})
      endif()
    endforeach()
    if(rockspec AND NOT IS_ABSOLUTE ${rockspec})
      set(rockspec ${tree}/${rockspec})
    endif()
  endif()

  set_property(GLOBAL APPEND PROPERTY QIR_COMPONENTS ${name})
  set_property(GLOBAL PROPERTY ${prefix}_PART ${part})
  set_property(GLOBAL PROPERTY ${prefix}_PACKAGE ${package})
  set_property(GLOBAL PROPERTY ${prefix}_FROM ${from})
  set_property(GLOBAL PROPERTY ${prefix}_VERSION ${version})
  set_property(GLOBAL PROPERTY ${prefix}_LICENSE ${license})
  set_property(GLOBAL PROPERTY ${prefix}_NOTICE ${tree}/${notice})
  set_property(GLOBAL PROPERTY ${prefix}_TREE ${tree})
  set_property(GLOBAL PROPERTY ${prefix}_ROCKSPEC "${rockspec}")
  set_property(GLOBAL PROPERTY ${prefix}_LINKS "${links}")
  set_property(GLOBAL PROPERTY ${prefix}_MODULES "${modules}")
  set_property(GLOBAL PROPERTY ${prefix}_LUA_MODULES "${lua_modules}")
  set_property(GLOBAL PROPERTY ${prefix}_FILES "${files}")
endfunction()

# qir_write_component_manifest(FILE): every recorded component, one "key: value" line
# per fact and a blank line after each, for the tests and for what is generated from
# the list:
#   component: luasocket
#   part: module
#   package: luasocket (source)
#   version: 3.1.0-1
#   license: MIT
#   notice: /abs/path/debian/copyright
#   module: socket.core            (one line per native module, then per Lua module)
#   lua: socket.ftp
#   file: socket/core.dll           (one line per installed or payload file)
#   links: libyaml                  (one line per library part linked into its DLLs)
function(qir_write_component_manifest path)
  get_property(names GLOBAL PROPERTY QIR_COMPONENTS)
  set(text "")
  foreach(name ${names})
    set(prefix QIR_COMPONENT_${name})
    foreach(field PART PACKAGE FROM VERSION LICENSE NOTICE MODULES LUA_MODULES FILES LINKS)
      get_property(${field} GLOBAL PROPERTY ${prefix}_${field})
    endforeach()
    string(APPEND text "component: ${name}\npart: ${PART}\npackage: ${PACKAGE} (${FROM})\n"
                       "version: ${VERSION}\nlicense: ${LICENSE}\nnotice: ${NOTICE}\n")
    foreach(module ${MODULES})
      string(APPEND text "module: ${module}\n")
    endforeach()
    foreach(module ${LUA_MODULES})
      string(APPEND text "lua: ${module}\n")
    endforeach()
    foreach(file ${FILES})
      string(APPEND text "file: ${file}\n")
    endforeach()
    foreach(link ${LINKS})
      string(REGEX REPLACE "^[^=]*=" "" link ${link})
      string(APPEND text "links: ${link}\n")
    endforeach()
    string(APPEND text "\n")
  endforeach()
  # Written only when it changes, so that what depends on it is not made again.
  file(WRITE ${path}.new "${text}")
  configure_file(${path}.new ${path} COPYONLY)
  file(REMOVE ${path}.new)
endfunction()
