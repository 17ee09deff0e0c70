# Live path: stream key and SDP extensions, packet descrambler, frame assembly and queue.
trelvik_fuzz_target(fuzz_live_stream_key trelvik_live)
trelvik_fuzz_target(fuzz_live_descrambler trelvik_live trelvik_platform)
trelvik_fuzz_target(fuzz_live_frame_assembly trelvik_live trelvik_platform)
trelvik_fuzz_target(fuzz_live_sps_size trelvik_live)
