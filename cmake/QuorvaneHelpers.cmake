# Declarative helpers for module CMakeLists files.
#
#   quorvane_library(NAME index SRCS index.cpp DEPS quorvane::error SQLite::SQLite3)
#   quorvane_test(NAME index_test SRCS index_test.cpp DEPS quorvane::index)
#
# Every library gets the alias quorvane::<name>; link only through aliases so that a typo
# fails at configure time.

set(QUORVANE_COPTS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(QUORVANE_WERROR)
  list(APPEND QUORVANE_COPTS -Werror)
endif()
set(QUORVANE_SANITIZER_FLAGS)
if(QUORVANE_SANITIZE)
  set(QUORVANE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
                               -fno-sanitize-recover=undefined)
endif()

# The one include root of the tree: "core/index/index.h".
set(QUORVANE_INCLUDE_ROOT ${PROJECT_SOURCE_DIR})

function(quorvane_apply_flags target)
  target_compile_options(${target} PRIVATE ${QUORVANE_COPTS} ${QUORVANE_SANITIZER_FLAGS})
  target_link_options(${target} PUBLIC ${QUORVANE_SANITIZER_FLAGS})
endfunction()

function(quorvane_library)
  cmake_parse_arguments(Q "" "NAME" "SRCS;DEPS" ${ARGN})
  add_library(quorvane_${Q_NAME} STATIC ${Q_SRCS})
  add_library(quorvane::${Q_NAME} ALIAS quorvane_${Q_NAME})
  target_include_directories(quorvane_${Q_NAME} PUBLIC ${QUORVANE_INCLUDE_ROOT})
  target_link_libraries(quorvane_${Q_NAME} PUBLIC ${Q_DEPS})
  set_target_properties(quorvane_${Q_NAME} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  quorvane_apply_flags(quorvane_${Q_NAME})
endfunction()

function(quorvane_test)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(Q "" "NAME" "SRCS;DEPS" ${ARGN})
  add_executable(${Q_NAME} ${Q_SRCS})
  target_include_directories(${Q_NAME} PRIVATE ${QUORVANE_INCLUDE_ROOT})
  target_link_libraries(${Q_NAME} PRIVATE ${Q_DEPS} GTest::gmock GTest::gtest_main)
  quorvane_apply_flags(${Q_NAME})
  gtest_discover_tests(${Q_NAME}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QUORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUORVANE_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
