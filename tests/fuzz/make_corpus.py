#!/usr/bin/env python3
"""Writes the starting inputs of the fuzz corpora (tests/fuzz/corpus/<target>/start-*)."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def varint(n):
    out = b''
    while n > 127:
        out += bytes([(n & 0x7F) | 0x80])
        n >>= 7
    return out + bytes([n])


def string(s):
    if isinstance(s, str):
        s = s.encode()
    return varint(len(s)) + s


def header(i):
    return struct.pack('<II', 0x54523402, i)


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'start-' + name), 'wb') as f:
        f.write(data)


write('BinaryReader', 'packet', header(7) + b'\x03abc' + struct.pack('<ifd', -5, 1.5, 2.25))
write('BinaryReader', 'varints', b'\x01' + b'\xff\xff\xff\xff\x0f\x80\x01\x05hello')

array = bytes([2, 4]) + struct.pack('<i', 5) + bytes([2]) + string('abc')
write('Arguments', 'array', b'\x00' + array)
mapping = varint(2) + bytes([4]) + string('k') + struct.pack('<i', 1) + bytes([17]) + string('a') + array
write('Arguments', 'map', b'\x01' + mapping)
write('Arguments', 'kinds', b'\x00' + bytes([6, 1, 1, 5]) + struct.pack('<f', 1.0) + bytes([9]) + struct.pack('<fff', 1, 2, 3) +
      bytes([21]) + string(b'\x00\x01') + bytes([16]) + struct.pack('<d', 3.5) + bytes([6]) + struct.pack('<i', 1))

write('ElementTree', 'xml', b'<meta><script src="a.js" type="server"/><file src="x.png"/>text</meta>')
element = string('server') + struct.pack('<I', 0)
payload = string('') + varint(1) + bytes([2]) + string('port') + string('22000')


def chunk(name, data, children):
    return string(name) + struct.pack('<I', len(data)) + data + struct.pack('<I', len(children)) + b''.join(
        struct.pack('<I', kind) + body for kind, body in children)


body = struct.pack('<I', 0) + chunk('root', b'', [(93, chunk('server', payload, [(40, chunk('blob', b'xyz', []))]))])
write('ElementTree', 'hbf7', b'HBF\xff' + struct.pack('<I', 7) + body)
packed = zlib.compress(body)
write('ElementTree', 'hbf8z', b'HBF\x5a' + struct.pack('<II', 8, 0) + struct.pack('<III', len(body), len(packed), 0) + packed)

query = b'\xff\xffKVR\x00\x01'
write('Query', 'full', query + b'\x01\x0f\x7f\x00\x43\x00')
write('Query', 'short', query + b'\x02')


def message(selector, data):
    return bytes([selector]) + struct.pack('<H', len(data)) + data


chat = message(3, struct.pack('<I', 5) + b'hello')
command = message(4, struct.pack('<I', 4) + b'exit' + struct.pack('<I', 0))
event = message(5, string('ev') + array)
sync = message(2, struct.pack('<HHii', 1, 20, 2, 1) + b'\x00' * 12)
quit_ = message(7, struct.pack('<I', 6))
ready = message(1, b'')
keys = message(8, b'\x01' + struct.pack('<IIHI', 30, 65, 0, 0))
write('ServerMessages', 'session', ready + chat + command + event + sync + keys + quit_)
join = struct.pack('<I', 29) + struct.pack('<IIII', 1, 0, 0, 0) + string('') + struct.pack('<H', 3) + b'abc' + b'\x01'
write('ServerMessages', 'stranger', message(0x80, join) + message(0x80 | 11, struct.pack('<i', 0)))


def element(name, attributes, children=()):
    data = string('') + varint(len(attributes)) + b''.join(bytes([2]) + string(k) + string(v) for k, v in attributes)
    return (93, chunk(name, data, list(children)))


write('Manifest', 'xml', b'<meta><script src="s.js" type="server" language="javascript"/><map src="map.xml" type="server"/>'
      b'<file src="s.js" type="client"/><script src="s.js" type="client" language="lua"/><dependency src="fuzz"/></meta>')
write('Manifest', 'map', b'<map><vehicle model="90" x="1" y="2" z="3" angle="90"/><pickup model="1240" posX="1"/>'
      b'<meta><map src="map.xml" type="server"/></meta></map>')
write('Manifest', 'errors', b'<meta><file src="../x" type="client"/><script src="/etc/passwd" type="server" language="lua"/></meta>')
meta = chunk('root', b'', [element('meta', [], [element('script', [('src', 's.js'), ('type', 'server'), ('language', 'javascript')]),
                                                element('map', [('src', 'map.xml'), ('type', 'client')]),
                                                element('file', [('src', 'map.xml'), ('type', 'client')])])])
write('Manifest', 'hbf7', b'HBF\xff' + struct.pack('<I', 7) + struct.pack('<I', 0) + meta)

write('DefineHeader', 'enums', b'#pragma once\r\n// c\r\n/* b */\r\nenum e : unsigned int { A, B = 0x10, C = A, D = \'x\', E = -3, };\r\n'
      b'enum f;\r\nenum g { X, Y }; enum h : uint8_t { Z = 017, };\r\n')
write('DefineHeader', 'tokens', b'<=> >>> ... == != <= >= -> && || <- += -= *= /= %= << >> :: ++ -- </ /> "s\\x41\\n" 1.5e3 while end')

web_header = b'\x86' + struct.pack('<II', 0x54523402, 2)
write('WebMessages', 'login', b'\x01' + web_header + string('password'))
write('WebMessages', 'command', b'\x01\x86' + struct.pack('<II', 0x54523402, 1) + string('/stop nothing'))
write('WebMessages', 'listing', b'\x00' + varint(5) + varint(4) + string('abc'))
write('WebMessages', 'short', b'\x01\x86\x02\x34')
