# The command channel's exchanges (picture list and data, every face reply, downloads) and the
# talk message reassembly, fed arbitrary device bytes through an in-memory channel.
trelvik_fuzz_target(fuzz_command_exchanges trelvik_command trelvik_wire trelvik_platform)
