# RTSP/RTP stack parsers: responses and header values, SDP, depacketizers with loss and reordering,
# interleaved framing.
trelvik_fuzz_target(fuzz_rtsp_response trelvik_rtsp)
trelvik_fuzz_target(fuzz_rtsp_sdp trelvik_rtsp)
trelvik_fuzz_target(fuzz_rtsp_depacketizer trelvik_rtsp)
trelvik_fuzz_target(fuzz_rtsp_interleaved trelvik_rtsp)
trelvik_fuzz_target(fuzz_rtsp_url trelvik_rtsp)
