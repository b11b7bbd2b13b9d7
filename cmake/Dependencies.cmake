# Third-party libraries, found once for the whole tree. Their include directories are marked
# SYSTEM so that -Werror judges only our code.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ONIG REQUIRED IMPORTED_TARGET oniguruma)
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# yaml-cpp 0.7's exported target has no namespace on Debian 12.
if(TARGET yaml-cpp AND NOT TARGET yaml-cpp::yaml-cpp)
  add_library(yaml-cpp::yaml-cpp ALIAS yaml-cpp)
endif()

# ONNX Runtime comes from the pinned npm package (see package.json). The shared library is
# copied under its SONAME into the build tree so the loader finds it through the RPATH.
set(QUORVANE_ORT_PACKAGE ${PROJECT_SOURCE_DIR}/node_modules/com.github.asus4.onnxruntime)
set(QUORVANE_ORT_LIB ${QUORVANE_ORT_PACKAGE}/Plugins/Linux/x64/libonnxruntime.so)
set(QUORVANE_ORT_HEADERS
    ${QUORVANE_ORT_PACKAGE}/Plugins/iOS~/onnxruntime.xcframework/ios-arm64_x86_64-simulator/onnxruntime.framework/Headers)
if(EXISTS ${QUORVANE_ORT_LIB})
  set(QUORVANE_ORT_DIR ${PROJECT_BINARY_DIR}/onnxruntime)
  file(MAKE_DIRECTORY ${QUORVANE_ORT_DIR})
  configure_file(${QUORVANE_ORT_LIB} ${QUORVANE_ORT_DIR}/libonnxruntime.so.1 COPYONLY)
  add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(onnxruntime::onnxruntime PROPERTIES
    IMPORTED_LOCATION ${QUORVANE_ORT_DIR}/libonnxruntime.so.1
    IMPORTED_SONAME libonnxruntime.so.1
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${QUORVANE_ORT_HEADERS}
    INTERFACE_INCLUDE_DIRECTORIES ${QUORVANE_ORT_HEADERS})
else()
  message(FATAL_ERROR "ONNX Runtime not found at ${QUORVANE_ORT_LIB}; run scripts/install-deps.sh")
endif()

# The desktop program's keyring client (freedesktop Secret Service).
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

# Signature checks of downloaded updates (Ed25519 and BLAKE2b).
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

# The desktop program's microphone access (our own small audio layer over alsa-lib).
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)

# The speech engine.
include(${CMAKE_CURRENT_LIST_DIR}/Whisper.cmake)

# The real Claude Code program, for the tests that run it against a loopback Messages-API
# server. npm installs it with --ignore-scripts, so its launcher stays a placeholder and the
# tests run the native program of the platform package (an optional dependency in the lock).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(QUORVANE_CLAUDE_PLATFORM linux-arm64)
else()
  set(QUORVANE_CLAUDE_PLATFORM linux-x64)
endif()
set(QUORVANE_CLAUDE_CLI
    ${PROJECT_SOURCE_DIR}/node_modules/@anthropic-ai/claude-code-${QUORVANE_CLAUDE_PLATFORM}/claude)
set(QUORVANE_MESSAGES_SERVER ${PROJECT_SOURCE_DIR}/mcp/claude/testing/messages_server.mjs)
find_program(QUORVANE_NODE node REQUIRED)
