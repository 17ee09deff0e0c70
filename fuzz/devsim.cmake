# The simulator's request parsers (RTSP and HTTP), built from their sources alone: the fuzz
# build has no simulator.
add_library(devsim_fuzz_parsers STATIC
  ${CMAKE_SOURCE_DIR}/tools/devsim/rtsp/rtsp_message.cpp
  ${CMAKE_SOURCE_DIR}/tools/devsim/http/http_request.cpp)
target_include_directories(devsim_fuzz_parsers PUBLIC ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(devsim_fuzz_parsers PUBLIC trelvik_crypto trelvik_rtsp_status)
trelvik_fuzz_target(fuzz_devsim_rtsp_request devsim_fuzz_parsers)
trelvik_fuzz_target(fuzz_devsim_http_request devsim_fuzz_parsers)
# The simulator's packetizer against the stack's depacketizers (round trip of NAL units).
add_library(devsim_fuzz_packetizer STATIC
  ${CMAKE_SOURCE_DIR}/tools/devsim/media/packetizer.cpp
  ${CMAKE_SOURCE_DIR}/tools/devsim/media/clip.cpp)
target_include_directories(devsim_fuzz_packetizer PUBLIC ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(devsim_fuzz_packetizer PUBLIC trelvik_nal)
trelvik_fuzz_target(fuzz_rtsp_round_trip devsim_fuzz_packetizer trelvik_rtsp trelvik_platform)
