# The simulator's request parsers (RTSP and HTTP), built from their sources alone: the fuzz
# build has no simulator.
add_library(devsim_fuzz_parsers STATIC
  ${CMAKE_SOURCE_DIR}/tools/devsim/rtsp/rtsp_message.cpp
  ${CMAKE_SOURCE_DIR}/tools/devsim/http/http_request.cpp)
target_include_directories(devsim_fuzz_parsers PUBLIC ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(devsim_fuzz_parsers PUBLIC trelvik_crypto trelvik_rtsp_status)
trelvik_fuzz_target(fuzz_devsim_rtsp_request devsim_fuzz_parsers)
trelvik_fuzz_target(fuzz_devsim_http_request devsim_fuzz_parsers)
