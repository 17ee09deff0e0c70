"""Reading the fields of parameter sets: emulation prevention removed, then bits and
Exp-Golomb codes. A read past the end raises ValueError (a truncated or damaged set)."""


def unescape(data):
    """The RBSP of a NAL unit's payload: every 00 00 03 becomes 00 00."""
    out = bytearray()
    zeros = 0
    for byte in data:
        if zeros >= 2 and byte == 3:
            zeros = 0
            continue
        out.append(byte)
        zeros = zeros + 1 if byte == 0 else 0
    return bytes(out)


class BitReader:
    def __init__(self, data):
        self._value = int.from_bytes(data, "big")
        self._left = len(data) * 8

    def bits(self, count):
        if count > self._left:
            raise ValueError("parameter set ends early")
        self._left -= count
        return (self._value >> self._left) & ((1 << count) - 1)

    def ue(self):
        zeros = 0
        while self.bits(1) == 0:
            zeros += 1
            if zeros > 31:
                raise ValueError("Exp-Golomb code longer than 32 bits")
        return (1 << zeros) - 1 + self.bits(zeros)

    def se(self):
        code = self.ue()
        return (code + 1) // 2 if code & 1 else -(code // 2)
