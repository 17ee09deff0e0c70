# HTTP answer handling, GetValue/SplitText, device information, encoder and alarm parsing.
trelvik_fuzz_target(fuzz_http_response trelvik_http)
