# Common settings for every Zorvane target: warnings, include root, version.
function(zorvane_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # GCC 12 reports "literal" + std::string as an overlapping memcpy at -O2 (a known false
  # positive of its -Wrestrict, fixed in GCC 13).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
    ZORVANE_VERSION_STRING="${PROJECT_VERSION}"
    ZORVANE_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    ZORVANE_VERSION_MINOR=${PROJECT_VERSION_MINOR})
endfunction()

# A GoogleTest executable registered with CTest, linked with the tests' support library
# (tests/support). Usage:
#   zorvane_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS gui])
function(zorvane_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  zorvane_target_defaults(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zorvane_test_support GTest::gtest GTest::gmock
    GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    ZORVANE_SAMPLES_DIR="${ZORVANE_SAMPLES_DIR}"
    ZORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()
