# RTSP/RTP stack parsers: responses and header values, SDP, depacketizers with loss and reordering,
# interleaved framing.
trelvik_fuzz_target(fuzz_rtsp_response trelvik_rtsp trelvik_platform)
trelvik_fuzz_target(fuzz_rtsp_sdp trelvik_rtsp trelvik_platform)
trelvik_fuzz_target(fuzz_rtsp_depacketizer trelvik_rtsp trelvik_platform)
trelvik_fuzz_target(fuzz_rtsp_interleaved trelvik_rtsp trelvik_platform)
trelvik_fuzz_target(fuzz_rtsp_url trelvik_rtsp trelvik_platform)
# RTCP parsing and building; the RTP source's state over a sequence of packets; the client's
# handling of a scripted series of answers through an in-memory connection.
trelvik_fuzz_target(fuzz_rtsp_rtcp trelvik_rtsp trelvik_platform)
trelvik_fuzz_target(fuzz_rtsp_rtp_source trelvik_rtsp trelvik_platform)
trelvik_fuzz_target(fuzz_rtsp_client_answers trelvik_rtsp trelvik_platform)
# The two targets with a sink use the tests' collecting sink.
target_include_directories(fuzz_rtsp_rtp_source PRIVATE ${CMAKE_SOURCE_DIR}/tests/rtsp)
target_include_directories(fuzz_rtsp_client_answers PRIVATE ${CMAKE_SOURCE_DIR}/tests/rtsp)
# TLS record boundaries under the interleaved reader (an in-memory TLS server) and the HTTP
# tunnel's base64 side and answer parser.
trelvik_fuzz_target(fuzz_rtsp_tls_records trelvik_rtsp trelvik_platform OpenSSL::SSL)
trelvik_fuzz_target(fuzz_rtsp_tunnel trelvik_rtsp trelvik_crypto trelvik_platform)
