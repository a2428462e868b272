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

# GameMode: a language byte, then operations, each a selector byte (bits 0-1 the peer, the rest the
# operation) and its fields; the tables are FuzzGameMode.cpp's.
GM_IDS = [1, 3, 4, 6, 7, 10, 12, 16, 27, 31, 33, 106, 107, 111, 116, 120, 121, 123, 124, 125, 126, 128, 132,
          133, 138, 139, 140, 141, 143, 144, 145, 146, 147, 148, 149, 151, 152, 154, 0, 2, 34, 101, 112, 180, 255]
GM_SHAPES = [(106, 'E1E'), (107, 'EE11'), (120, 'E1'), (121, 'E1'), (123, 'E441'), (124, 'E'), (125, 'E'), (126, 'E'),
             (128, 'E144'), (132, 'EE'), (144, 'E1'), (145, 'E1'), (146, 'E1111'), (147, '1EF'), (147, '1E444444F'), (148, 'E'),
             (31, 'E'), (12, '2EE'), (4, '224E'), (111, '48C'), (116, '48C')]
GM_COMMANDS = ['car', 'weather', 'say', 'CAR', 'Weather', 'exit', 'start', 'nothing']
GM_PARAMETERS = ['90', '91', '124', '0', '-1', '3', '255', '256', ' 42 ', '1e3', '0x5A', '90abc', '', ' ',
                 '99999999999999999999', '-0', '+7', 'nan', 'Infinity', '1.5', '-2147483648']
GM_EVENTS = ['ping', 'Hit', 'data', 'car', 'OnPlayerJoined', '']
# Float selectors: four NaNs, then these values; anything above takes 4 raw bytes.
GM_FLOATS = ['nan', 'nan-payload', '-nan-all', 'snan', 'inf', '-inf', '3e38', '-3e38', 'max', '0', '-0', 'denormal', '1', '-1', '2',
             '1e10', '-1e10', '5000', '-1210', '14.2']
GM_DOUBLES = ['nan', 'nan-payload', '-nan-all', 'snan', 'inf', '-inf', 'max', '-max', '3e38', '-3e38', '1e300', '0', '-0', 'denormal',
              '1', '-1', '0.5', '90', '124', '2^31', '-2^31-1', '2^32', '2^53+1', '2^64', '255', '256']
RAW, SHAPED, SYNC, COMMAND, EVENT, FRAME, JOIN = range(7)
OWN = 0x80  # element selector: the peer's own player


def op(kind, peer, fields=b''):
    return bytes([(kind << 2) | peer]) + fields


def f32(name):
    return bytes([GM_FLOATS.index(name)])


def f32raw(value):
    return b'\xff' + struct.pack('<f', value)


def f64(name):
    return bytes([GM_DOUBLES.index(name)])


def raw_message(peer, message_id, payload):
    return op(RAW, peer, bytes([GM_IDS.index(message_id)]) + struct.pack('<H', len(payload)) + payload)


def shaped(peer, message_id, layout, fields, tail=b''):
    return op(SHAPED, peer, bytes([GM_SHAPES.index((message_id, layout))]) + fields + bytes([len(tail)]) + tail)


def sync(peer, records):
    """records: (element selector, [(word, float name or value)])."""
    out = bytes([len(records) - 1])
    for element, edits in records:
        out += bytes([element, len(edits)]) + b''.join(bytes([word]) + (f32(value) if isinstance(value, str) else f32raw(value))
                                                       for word, value in edits)
    return op(SYNC, peer, out)


def command(peer, name, parameter=None):
    if parameter is None:
        return op(COMMAND, peer, bytes([GM_COMMANDS.index(name), 0]))
    return op(COMMAND, peer, bytes([GM_COMMANDS.index(name), 4, GM_PARAMETERS.index(parameter)]))


def frame(delta_index):
    return op(FRAME, 0, bytes([delta_index]))


# A ped's sync words: 0 aux id, 1-3 position, 4-6 aux, 7-9 velocity, 10-12 headings and health.
# A vehicle's: 0-15 its matrix (12-14 the position), 16-18 velocity, 19-21 turn, 23 health.
# Element selectors below 0x80 count the elements in slot order: the map's two cars (0, 1) and
# pickup (2), the three players (3-5), then what commands made (6 on).
session = (command(0, 'car', '90') + frame(2) + sync(0, [(OWN, [])]) + command(1, 'weather', '3') +
           raw_message(2, 6, struct.pack('<I', 5) + b'hello') + sync(0, [(OWN, [(1, '1'), (2, '-1210'), (3, '14.2')])]) +
           frame(5) + raw_message(2, 16, b'') + op(JOIN, 2) + frame(3))
for language in range(3):
    write('GameMode', 'session-%d' % language, bytes([language]) + session)

cars = (command(0, 'car', '90') + command(1, 'car', '124') + command(2, 'CAR', '90abc') + command(0, 'car', '-1') +
        op(COMMAND, 1, bytes([GM_COMMANDS.index('car'), 2]) + f64('2^31')) + op(COMMAND, 2, bytes([GM_COMMANDS.index('weather'), 1]) +
        struct.pack('<i', -7)) + op(COMMAND, 0, bytes([GM_COMMANDS.index('car'), 3, 4]) + b'91\x00x') + command(1, 'say', ' 42 ') +
        frame(2) + sync(0, [(6, [(16, '1'), (12, '5000')])]) + shaped(0, 120, 'E1', bytes([6, 1])) +
        shaped(0, 121, 'E1', bytes([6, 1])) + shaped(1, 31, 'E', bytes([6])) + frame(4))
for language in range(3):
    write('GameMode', 'cars-%d' % language, bytes([language]) + cars)

# The players' own peds: jumps, falls, entering the map's first car beside it, a speed at the limit, a death.
peds = (sync(0, [(OWN, [(1, -1201.0), (2, -131.0)])]) + shaped(0, 124, 'E', bytes([OWN])) +
        shaped(0, 123, 'E441', bytes([OWN]) + struct.pack('<iib', 1, 2, -3)) + shaped(0, 106, 'E1E', bytes([OWN, 2, 0])) + shaped(0, 106, 'E1E', bytes([OWN, 1, 0])) +
        shaped(1, 147, '1EF', bytes([1, OWN]) + f32('2')) + shaped(1, 146, 'E1111', bytes([OWN, 1, 2, 3, 4])) +
        shaped(2, 107, 'EE11', bytes([OWN, 0, 1, 2])) + shaped(0, 132, 'EE', bytes([2, OWN])) + frame(2))
write('GameMode', 'peds-0', b'\x00' + peds)
write('GameMode', 'peds-1', b'\x01' + peds)

# Numbers no game sends: NaNs with payloads, infinities and the edge of the float range, in the
# players' and a car's sync records, a command and an event.
hostile = (command(0, 'car', '90') + frame(2) + sync(0, [(OWN, [(1, 'nan-payload'), (2, 'inf'), (3, '3e38')])]) +
           sync(1, [(OWN, [(7, '-nan-all'), (10, 'snan')])]) + sync(0, [(6, [(12, '-3e38'), (16, 'nan'), (23, '-inf')])]) + frame(2) +
           op(COMMAND, 2, bytes([GM_COMMANDS.index('weather'), 2]) + f64('nan-payload')) +
           op(EVENT, 0, bytes([0, 3, 7]) + f64('nan-payload') + bytes([4]) + f32('nan-payload') + bytes([6]) + f32('inf') + f32('-3e38') +
              f32('snan')) + frame(4))
for language in range(3):
    write('GameMode', 'hostile-%d' % language, bytes([language]) + hostile)

# Network events with values of every kind; the game mode has no handlers for them.
values = (bytes([0]) + bytes([1, 1]) + bytes([2, 3]) + b'abc' + bytes([3]) + struct.pack('<i', -5) + bytes([4]) + f32('1') +
          bytes([5, OWN]) + bytes([6]) + f32('0') + f32('1') + f32('2') + bytes([7]) + f64('0.5') + bytes([10, 2, 3]) +
          struct.pack('<i', 7) + bytes([2, 1]) + b'x' + bytes([11, 1, 1, 1]))
write('GameMode', 'events-0', b'\x00' + op(EVENT, 0, bytes([0, 10]) + values) + op(EVENT, 1, bytes([4, 1, 15, 99])))

# Everything else a client says: keys, stream readiness, removal reports, sessions, file checks, adoption.
rest = (raw_message(0, 27, b'\x01' + struct.pack('<IIHI', 30, 65, 0, 0)) + raw_message(1, 33, b'\x00') + frame(2) +
        raw_message(1, 33, b'\x01') + shaped(2, 12, '2EE', struct.pack('<H', 2) + bytes([OWN, 0])) +
        raw_message(0, 138, b'\x00\x01\x02') + raw_message(0, 139, b'\x07') + raw_message(0, 152, b'\x01') +
        raw_message(1, 154, b'\x03' + struct.pack('<H', 2) + b'ab' + struct.pack('<H', 0)) + raw_message(1, 149, struct.pack('<i', 0)) +
        raw_message(3, 1, struct.pack('<I', 29) + struct.pack('<IIII', 1, 0, 0, 0) + string('') + struct.pack('<H', 3) + b'abc' + b'\x01') +
        shaped(0, 111, '48C', struct.pack('<iQ', 1, 2) + bytes([0, 1, 12]) + f32('5000')) + raw_message(0, 7, b'') + frame(1))
write('GameMode', 'rest-2', b'\x02' + rest)

# JSON texts: every kind of value, escapes, numbers at their edges, and broken ones.
write('Json', 'values', b'{"b":[1,-2.5e-3,true,false,null,"x\\u00e9\\ud83d\\ude00\\n"],"a":{"":{}},"c":[]}')
write('Json', 'numbers', b'[0,-0,2147483647,-2147483648,2147483648,9223372036854775807,9223372036854775808,1e21,5e-324,1e-400,0.1]')
write('Json', 'deep', b'[' * 32 + b']' * 32)
write('Json', 'too-deep', b'[' * 33 + b']' * 33)
write('Json', 'broken', b'{"a":[1,2,}')
write('Json', 'utf8', '{"\u00e9\u20ac":"\u00e9"}'.encode() + b'"\xff"')
