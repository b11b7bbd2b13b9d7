# quorvane_embed_assets(NAME <library> DIST <built front end> FUNCTION <qualified C++ name>
#                       [DEPENDS <files or stamps>])
#
# Packs every file of DIST into one Brotli blob linked in with .incbin, and makes the static
# library quorvane::<library> that defines `const quorvane::desk::AssetTable& FUNCTION()`.
set(QUORVANE_PACK_ASSETS ${CMAKE_CURRENT_LIST_DIR}/tools/pack_assets.mjs)

function(quorvane_embed_assets)
  cmake_parse_arguments(Q "" "NAME;DIST;FUNCTION" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${Q_NAME})
  add_custom_command(
    OUTPUT ${out}/assets.bin ${out}/assets_blob.S ${out}/assets_table.cpp
    COMMAND ${QUORVANE_NODE} ${QUORVANE_PACK_ASSETS} ${Q_DIST} ${out} ${Q_FUNCTION}
    DEPENDS ${QUORVANE_PACK_ASSETS} ${Q_DEPENDS}
    COMMENT "Packing the front end into ${Q_NAME}"
    VERBATIM)
  # The object must be rebuilt when the blob it includes changes.
  set_source_files_properties(${out}/assets_blob.S PROPERTIES OBJECT_DEPENDS ${out}/assets.bin)
  add_library(quorvane_${Q_NAME} STATIC ${out}/assets_table.cpp ${out}/assets_blob.S)
  add_library(quorvane::${Q_NAME} ALIAS quorvane_${Q_NAME})
  target_include_directories(quorvane_${Q_NAME} PUBLIC ${QUORVANE_INCLUDE_ROOT})
  target_compile_options(quorvane_${Q_NAME} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${QUORVANE_COPTS} ${QUORVANE_SANITIZER_FLAGS}>)
endfunction()
