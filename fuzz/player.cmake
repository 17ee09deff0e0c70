# Player library: Annex B parsing, picture assembly of split frames and AAC framing (the parsers
# that see device data). Built from the player's sources: the fuzz build has no src/player.
pkg_check_modules(FUZZ_PLAYER_AV REQUIRED IMPORTED_TARGET libavcodec libavutil)
add_library(mirelo_fuzz_parsers STATIC
  ${CMAKE_SOURCE_DIR}/src/player/codec/aac_config.cpp
  ${CMAKE_SOURCE_DIR}/src/player/codec/annexb.cpp
  ${CMAKE_SOURCE_DIR}/src/player/picture_assembler.cpp)
trelvik_folder(mirelo_fuzz_parsers DIR ${CMAKE_SOURCE_DIR}/src/player)
target_link_libraries(mirelo_fuzz_parsers PUBLIC mirelo_headers PkgConfig::FUZZ_PLAYER_AV)
trelvik_fuzz_target(fuzz_player_video_units mirelo_fuzz_parsers)
