# Record search, record status and the record stream's message loop on device bytes.
trelvik_fuzz_target(fuzz_playback_record_stream trelvik_playback trelvik_command)
