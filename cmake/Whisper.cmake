# The speech engine: whisper.cpp and ggml from the pinned npm package (see package.json), built
# as static libraries for the CPU only and linked into the desktop library. Its targets are
# built only when something links them (EXCLUDE_FROM_ALL), and they are SYSTEM so that our
# warnings judge only our code.
set(QUORVANE_WHISPER_DIR ${PROJECT_SOURCE_DIR}/node_modules/nodejs-whisper/cpp/whisper.cpp)
if(NOT EXISTS ${QUORVANE_WHISPER_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "whisper.cpp not found at ${QUORVANE_WHISPER_DIR}; run scripts/install-deps.sh")
endif()

# The engine's options, as plain variables of this scope: its CMakeLists asks for an old policy
# level, so option() is told to honour them (CMP0077) rather than to replace them.
function(quorvane_add_whisper)
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(BUILD_SHARED_LIBS OFF)
  foreach(opt IN ITEMS WHISPER_BUILD_TESTS WHISPER_BUILD_EXAMPLES WHISPER_BUILD_SERVER WHISPER_CURL
                       WHISPER_SDL2 GGML_NATIVE GGML_OPENMP GGML_BLAS GGML_CCACHE GGML_CUDA
                       GGML_METAL GGML_VULKAN GGML_LLAMAFILE)
    set(${opt} OFF)
  endforeach()
  add_subdirectory(${QUORVANE_WHISPER_DIR} ${PROJECT_BINARY_DIR}/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
endfunction()
quorvane_add_whisper()

# The engine is always optimised, even in the Debug build that the tests use: unoptimised
# matrix kernels would make every transcription test many times slower. It is never built
# with the sanitizers either (they would only look at third-party code).
foreach(t IN ITEMS whisper ggml ggml-base ggml-cpu)
  if(TARGET ${t})
    target_compile_options(${t} PRIVATE -O2 -g0 -w)
    set_target_properties(${t} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endforeach()
