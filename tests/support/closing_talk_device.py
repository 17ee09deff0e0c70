"""A device of the command port's talk that accepts one talk, hears one audio frame and closes
the connection: for the tests of a talk whose device goes away. Prints its port, then serves one
client (at most 20 s for it to come, 10 s for each read)."""
import socket
import struct

server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
server.settimeout(20)
print(server.getsockname()[1], flush=True)
conn, _ = server.accept()
conn.settimeout(10)


def read(n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            break
        data += part
    return data


read(52)                                      # the talk request: header and 44 zero bytes
conn.sendall(struct.pack("<II", 0, 0x22002))  # header: length 0, talk accepted
read(212)                                     # one audio frame
conn.close()
