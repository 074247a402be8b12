# Streaming SHA-1 with a portable compression and one using the SHA instructions, the
# latter chosen at run time. Native tests compare it with OpenSSL; the benchmark prints
# both throughputs. The launcher itself links only qir_sha1.

qir_library(qir_sha1 ${CMAKE_CURRENT_LIST_DIR}/sha1.cpp ${CMAKE_CURRENT_LIST_DIR}/sha1_portable.cpp
            ${CMAKE_CURRENT_LIST_DIR}/sha1_shani.cpp OPTIONS -fno-exceptions -fno-rtti)

if(QIR_WINDOWS)
  # Known digests on both paths, built by MinGW and run under Wine.
  add_executable(sha1_wine_test ${CMAKE_CURRENT_LIST_DIR}/sha1_known_test.cpp)
  target_compile_options(sha1_wine_test PRIVATE ${QIR_WARNINGS})
  target_link_libraries(sha1_wine_test PRIVATE qir_sha1 qir_gtest_main)
  qir_wine_test(sha1_wine_test TIMEOUT 60 COMMAND sha1_wine_test)
else()
  find_package(OpenSSL REQUIRED)
  find_package(benchmark REQUIRED)

  qir_native_test(sha1_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sha1_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sha1_known_test.cpp
    LIBS qir_sha1 OpenSSL::Crypto)

  add_executable(sha1_bench ${CMAKE_CURRENT_LIST_DIR}/sha1_bench.cpp)
  target_compile_options(sha1_bench PRIVATE ${QIR_WARNINGS} -O2)
  target_link_libraries(sha1_bench PRIVATE qir_sha1 OpenSSL::Crypto benchmark::benchmark)
endif()
