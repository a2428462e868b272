local b = blob(4)
print(b.len() + " " + typeof b + " " + b.tell() + "\n")
b.writen(0x12345678, 'i')
b.writen(-2, 's')
b.writen(2.5, 'f')
b.writen(255, 'b')
print(b.len() + " " + b.tell() + " " + b[0] + " " + b[3] + "\n")
b.seek(0)
print(format("%x", b.readn('i')) + " " + b.readn('s') + " " + b.readn('f') + " " + b.readn('b') + " " + b.eos() + "\n")
b[0] = 1
b.seek(0)
print(b.readn('c') + " " + swap2(0x1234) + " " + format("%x", swap4(0x12345678)) + " " + casti2f(castf2i(1.5)) + "\n")
local part = b.seek(4, 'b')
local copy = b.readblob(2)
print(copy.len() + " " + copy[0] + "\n")
try { b.readn('q') } catch (e) { print(e + "\n") }
try { b[100] } catch (e) { print(e + "\n") }
try { blob(-1) } catch (e) { print(e + "\n") }
b.seek(0, 'e')
try { b.readn('i') } catch (e) { print(e + "\n") }
stdout.writeblob(blob(0))
print(typeof stdout + "\n")
local big = blob(8)
big.writen(1e30, 'l')
big.seek(0)
print(big.readn('l') + "\n")
