// The blob library: a stream of bytes with a read/write pointer that grows when written past
// its end, byte access with [], the number types of readn and writen, and the byte swaps.
local b = blob(4)
print(b.len() + " " + b.tell() + " " + b[0] + " " + b[3] + "\n")
b[1] = 0x7F
print(b[1] + "\n")
// Writing past the end grows the blob.
b.seek(0, 'e')
b.writen(0x01020304, 'i')
print(b.len() + " " + b.tell() + " " + (b.eos() != null) + "\n")
// Each type writes its size in bytes and reads back as the table says.
local cases = [
	['i', 123456789, 4, 123456789],
	['i', -2, 4, -2],
	['s', -2, 2, -2],
	['s', 0x7FFF, 2, 0x7FFF],
	['w', -1, 2, 65535],
	['w', 40000, 2, 40000],
	['c', 255, 1, -1],
	['c', -128, 1, -128],
	['b', -1, 1, 255],
	['b', 200, 1, 200],
	['f', 2.5, 4, 2.5],
	['f', -0.125, 4, -0.125],
	['d', 1.5, 8, 1.5],
	['d', -1e10, 8, -1e10],
]
foreach (c in cases) {
	local s = blob()
	s.writen(c[1], c[0])
	local size = s.len()
	s.seek(0)
	local back = s.readn(c[0])
	print(c[0].tochar() + " " + (size == c[2] ? "size ok" : "size " + size) + " " + (back == c[3] ? "value ok" : "value " + back) + " " + typeof back + "\n")
}
// 'l' reads as many bytes as an integer has.
local l = blob()
l.writen(1, 'i')
l.writen(0, 'i')
l.seek(0)
print(l.readn('l') + " " + l.tell() + "\n")
// seek from the beginning (the default), the current place and the end.
local s = blob()
for (local i = 0; i < 10; i++) s.writen(i, 'b')
s.seek(2)
print(s.readn('b') + " ")
s.seek(3, 'c')
print(s.readn('b') + " ")
s.seek(-2, 'e')
print(s.readn('b') + " ")
s.seek(1, 'b')
print(s.readn('b') + " " + s.tell() + "\n")
// Reading at the end: eos reports it, and readn fails.
s.seek(0, 'e')
print((s.eos() != null) + " ")
try { s.readn('b'); print("read past the end\n") } catch (e) { print("nothing to read\n") }
s.seek(0)
print((s.eos() == null) + "\n")
// readblob and writeblob.
s.seek(4)
local part = s.readblob(3)
print(part.len() + " " + part[0] + " " + part[2] + " " + s.tell() + "\n")
local joined = blob()
joined.writeblob(part)
joined.writeblob(part)
print(joined.len() + " " + joined[3] + "\n")
// resize keeps the first bytes; growing adds zeros.
joined.resize(2)
print(joined.len() + " " + joined[1] + "\n")
joined.resize(5)
print(joined.len() + " " + joined[4] + "\n")
// flush succeeds with a value other than null.
print((joined.flush() != null) + "\n")
// swap2 and swap4 reverse the bytes of each 16 or 32 bit group.
local sw = blob()
foreach (v in [1, 2, 3, 4, 5, 6, 7, 8]) sw.writen(v, 'b')
sw.swap2()
local bytes = ""
foreach (i, v in [0, 1, 2, 3, 4, 5, 6, 7]) bytes += sw[i]
sw.swap2()
sw.swap4()
bytes += " "
foreach (i, v in [0, 1, 2, 3, 4, 5, 6, 7]) bytes += sw[i]
print(bytes + "\n")
// The global casts and swaps.
print(format("%x %x", swap2(0x1234), swap4(0x12345678)) + " " + casti2f(castf2i(0.75)) + " " + swapfloat(swapfloat(3.5)) + "\n")
print(format("%x", castf2i(1.0)) + " " + casti2f(0x40000000) + "\n")
// An index outside the blob is an error.
local small = blob(2)
try { small[2]; print("read outside\n") } catch (e) { print("index outside the blob\n") }
try { small[-1] = 1; print("wrote outside\n") } catch (e) { print("index outside the blob\n") }
