# Live path parsers: stream key and SDP extensions.
trelvik_fuzz_target(fuzz_live_stream_key trelvik_live)
trelvik_fuzz_target(fuzz_live_descrambler trelvik_live)
