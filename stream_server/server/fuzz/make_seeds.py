#!/usr/bin/env python3
# Writes the corpus seeds of castrel_command_fuzz (records as described in
# command_fuzz.cpp): a valid login, a data request, a status report, a pause
# list and an exit, each after the login it needs.
import os
import struct

def msg(code, fields):
    m = bytearray(128)
    struct.pack_into('<I', m, 0, code)
    for offset, value in fields:
        m[offset:offset + len(value)] = value
    return bytes(m)

def text(s, size):
    return s.encode().ljust(size, b'\0')

def tcp(conn, m):
    return bytes([0, conn]) + m

def udp(src, port, m):
    return bytes([1, src, port]) + m

def data_connect(src, m):
    return bytes([3, src]) + m

accept_all = bytes([5, 2 | (2 << 3)])  # password and address checks say yes
request_tcp = msg(0x9101, [(4, b'\x01'), (5, b'\x00'), (6, b'\x05'), (8, text('admin', 50)), (60, text('1234', 50))])
request_udp = msg(0x9101, [(4, b'\x00'), (5, b'\x00'), (6, b'\x06'), (8, text('admin', 50)), (60, text('1234', 50))])
# User index 0: the first reservation of a channel after its reset.
data_connect_0 = msg(0x9105, [(4, b'\x00'), (5, b'\x01'), (6, b'\x00'), (7, b'\x05'), (12, struct.pack('<I', 0x9106))])
affirm_udp = msg(0x9102, [(4, b'\x06'), (5, b'\x00'), (6, b'\x00'), (7, b'\x00'), (8, text('127.0.0.1', 16)),
                          (24, struct.pack('>H', 40001) + b'\0\0')])
status = msg(0x9107, [(5, b'\x00'), (6, b'\x00'), (7, b'\x01'), (28, b'\x01'), (32, struct.pack('<IIII', 25, 100, 0, 0))])
ack = msg(0x9107, [(5, b'\x00'), (6, b'\x00'), (7, b'\x00'), (28, b'\x02'), (32, struct.pack('<III', 1, 10, 2)), (52, b'\x03\x07')])
pause = msg(0x9115, [(4, b'\x01'), (5, b'\x00'), (6, b'\x01'), (8, b'\x00'), (40, b'\x00'), (72, b'\x05')])
resume = msg(0x9115, [(4, b'\x01'), (5, b'\x01'), (6, b'\x01'), (8, b'\x00'), (40, b'\x00'), (72, b'\x05')])
send_stop = msg(0x9113, [(4, b'\x00'), (5, b'\x05'), (6, b'\x00'), (7, b'\x01'), (8, b'\x00')])
exit_tcp = msg(0x9103, [(5, b'\x00'), (6, b'\x00'), (7, b'\x01')])
ask = msg(0x9108, [])
frame = bytes([4, 0, 0, 0x00, 0x02]) + bytes(range(256)) * 2

login = accept_all + tcp(0, request_tcp)
seeds = {
    'login': login + tcp(0, ask),
    'data_request': accept_all + udp(0, 1, request_udp) + udp(0, 1, affirm_udp) + bytes([6, 50]) + udp(0, 1, ack),
    'status': login + data_connect(0, data_connect_0) + frame + tcp(0, status),
    'pause_list': login + data_connect(0, data_connect_0) + tcp(0, pause) + frame + tcp(0, resume) + tcp(0, send_stop),
    'exit': login + data_connect(0, data_connect_0) + frame + tcp(0, exit_tcp),
}
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
os.makedirs(here, exist_ok=True)
for name, seed in seeds.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(seed)
