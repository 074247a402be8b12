# Shared build helpers: native unit tests under the sanitizers, Windows tests under Wine.
#
# Test labels, for `ctest -L`: `native` runs on the Linux side without Wine (the quick
# ones), `wine` under Wine, `e2e` runs launchers end to end, `slow` takes a minute or
# more on a quiet machine.

# The warnings of all the project's own code, its tests included. The production code
# (its libraries and programs, not the tests and benchmarks) is kept free of them: with
# QIR_WERROR, which scripts/configure.sh turns on and so CI builds with, each is an
# error there.
option(QIR_WERROR "Make warnings errors in the project's own production code" OFF)

# The tests' scratch and work folders, all in one whose name has a capital, a space and a
# non-ASCII letter (one that code page 1252 spells, as the Windows tests' narrow calls
# need): every run meets such paths in the launcher, the host and qirpack, and in the
# tests' own quoting, wherever the checkout lies.
set(QIR_TEST_SCRATCH "${CMAKE_BINARY_DIR}/Test Scratch Ü")
set(QIR_WARNINGS -Wall -Wextra)
set(QIR_PRODUCTION_WARNINGS ${QIR_WARNINGS})
if(QIR_WERROR)
  list(APPEND QIR_PRODUCTION_WARNINGS -Werror)
endif()

if(QIR_WINDOWS)
  # Everything Windows-side links statically so that it needs no DLL beyond the system's.
  add_link_options(-static -static-libgcc -static-libstdc++)

  # GoogleTest for Windows, built from the source that Debian's googletest package ships.
  set(QIR_GTEST_SRC /usr/src/googletest/googletest)
  if(NOT EXISTS ${QIR_GTEST_SRC}/src/gtest-all.cc)
    message(FATAL_ERROR "GoogleTest source not found at ${QIR_GTEST_SRC}; install Debian's googletest")
  endif()
  add_library(qir_gtest STATIC ${QIR_GTEST_SRC}/src/gtest-all.cc)
  target_include_directories(qir_gtest SYSTEM PUBLIC ${QIR_GTEST_SRC}/include PRIVATE ${QIR_GTEST_SRC})
  set(qir_gtest_library qir_gtest)

  # One Wine prefix per build tree, made before the first Windows test and stopped after
  # the last. Its server and Wine's own services are started here, once, with their
  # streams on /dev/null and without a test's tag: started by a test, they would carry
  # its tag and hold its output pipe for as long as they run.
  # Wine takes its code page and its reading of Unix file names from the locale: C.UTF-8
  # gives code page 1252, which the tests of code pages expect, and reads names as UTF-8,
  # which a build folder with a non-ASCII letter needs (in the C locale Wine cannot even
  # enter it).
  set(QIR_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(QIR_WINE_ENV "WINEPREFIX=${QIR_WINEPREFIX};WINEDEBUG=-all;LC_ALL=C.UTF-8")
  add_test(NAME wineprefix_setup COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-prefix start)
  set_tests_properties(wineprefix_setup PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${QIR_WINE_ENV}"
    TIMEOUT 300 LABELS wine)
  add_test(NAME wineprefix_cleanup COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-prefix stop)
  set_tests_properties(wineprefix_cleanup PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${QIR_WINE_ENV}"
    TIMEOUT 120 LABELS wine)
else()
  find_package(GTest REQUIRED)
  set(QIR_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  set(qir_gtest_library GTest::gtest)
endif()

# The main of every GoogleTest program, native and Windows: gtest's own with the skip
# check, which fails a skipped test when QIR_TEST_NO_SKIP is set (tests/gtest). A
# program with a main of its own links qir_skip_check and calls install_skip_check.
add_library(qir_skip_check STATIC ${PROJECT_SOURCE_DIR}/tests/gtest/skip_check.cpp)
target_include_directories(qir_skip_check PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(qir_skip_check PRIVATE ${QIR_WARNINGS})
target_link_libraries(qir_skip_check PUBLIC ${qir_gtest_library})
add_library(qir_gtest_main STATIC ${PROJECT_SOURCE_DIR}/tests/gtest/main.cpp)
target_compile_options(qir_gtest_main PRIVATE ${QIR_WARNINGS})
target_link_libraries(qir_gtest_main PUBLIC qir_skip_check)

# qir_library(NAME src... [OPTIONS flag...])
# A static library of the project's own: include paths from the project root, the
# project's warnings (a library under tests/ is test support and gets QIR_WARNINGS, any
# other is production code and gets QIR_PRODUCTION_WARNINGS), and any further compile
# options. On the native build it has a twin NAME_san, the same sources under
# AddressSanitizer and UBSan, built only when a native test links it (qir_native_test
# links the twins of its LIBS). A twin links the twins of what its library links,
# whatever folder linked it: that is settled once the whole tree is read
# (qir_link_sanitized_twins below), so a library needs nothing more.
function(qir_library name)
  cmake_parse_arguments(L "" "" "OPTIONS" ${ARGN})
  set(tests_dir ${PROJECT_SOURCE_DIR}/tests)
  cmake_path(IS_PREFIX tests_dir ${CMAKE_CURRENT_SOURCE_DIR} test_support)
  if(test_support)
    set(warnings ${QIR_WARNINGS})
  else()
    set(warnings ${QIR_PRODUCTION_WARNINGS})
  endif()
  add_library(${name} STATIC ${L_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${warnings} ${L_OPTIONS})
  if(NOT QIR_WINDOWS)
    add_library(${name}_san STATIC EXCLUDE_FROM_ALL ${L_UNPARSED_ARGUMENTS})
    target_include_directories(${name}_san PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name}_san PRIVATE ${warnings} ${L_OPTIONS} ${QIR_SANITIZE} -g)
    set_property(GLOBAL APPEND PROPERTY QIR_SANITIZED_LIBRARIES ${name})
  endif()
endfunction()

# qir_sanitized_names(OUT item...): each item that has a sanitized twin replaced by it,
# also inside $<LINK_ONLY:...> (how a static library records its private links).
function(qir_sanitized_names out)
  set(result "")
  foreach(item ${ARGN})
    if(TARGET ${item}_san)
      set(item ${item}_san)
    elseif(item MATCHES "^\\$<LINK_ONLY:(.+)>$" AND TARGET ${CMAKE_MATCH_1}_san)
      set(item "$<LINK_ONLY:${CMAKE_MATCH_1}_san>")
    endif()
    list(APPEND result "${item}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Gives each twin its library's links and definitions, as twins. Called once, after the
# last folder is read.
function(qir_link_sanitized_twins)
  get_property(names GLOBAL PROPERTY QIR_SANITIZED_LIBRARIES)
  foreach(name ${names})
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES
                     COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS)
      get_target_property(items ${name} ${property})
      if(items)
        qir_sanitized_names(twins ${items})
        set_property(TARGET ${name}_san APPEND PROPERTY ${property} ${twins})
      endif()
    endforeach()
  endforeach()
endfunction()
if(NOT QIR_WINDOWS)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qir_link_sanitized_twins)
endif()

# qir_native_test(NAME SOURCES src... [LIBS lib...])
# A native GoogleTest program compiled under AddressSanitizer and UBSan, labelled native.
# It links the sanitized twins of the project's libraries in LIBS (define a library
# before its tests), and other LIBS (OpenSSL::Crypto, say) as they are.
function(qir_native_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(QIR_WINDOWS)
    return()
  endif()
  qir_sanitized_names(libs ${T_LIBS})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${QIR_WARNINGS} ${QIR_SANITIZE} -g)
  target_link_options(${name} PRIVATE ${QIR_SANITIZE})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${libs} qir_gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS native)
endfunction()

# qir_wine_test(NAME TIMEOUT seconds [LABELS label...] COMMAND cmd args...)
# A test that runs under Wine in the build tree's prefix, through cmake/wine-test: after
# TIMEOUT seconds it is ended, and whatever it leaves running fails it (see that script).
# Give a TIMEOUT a few times the test's normal length. A COMMAND naming a target runs
# that program under Wine; a script may call cmake/wine-run itself. The test is labelled
# wine and LABELS (e2e, slow).
function(qir_wine_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;COMMAND" ${ARGN})
  if(NOT QIR_WINDOWS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    message(FATAL_ERROR "qir_wine_test(${name}): give a TIMEOUT sized to the test")
  endif()
  list(POP_FRONT T_COMMAND program)
  if(TARGET ${program})
    set(program ${PROJECT_SOURCE_DIR}/cmake/wine-run $<TARGET_FILE:${program}>)
  endif()
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-test ${name} ${T_TIMEOUT}
           ${program} ${T_COMMAND})
  # ctest's own limit is the last resort, above the wrapper's, which reports and cleans up.
  math(EXPR ctest_timeout "${T_TIMEOUT} + 60")
  set(labels wine ${T_LABELS})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine
    ENVIRONMENT "${QIR_WINE_ENV}" TIMEOUT ${ctest_timeout} LABELS "${labels}")
endfunction()
