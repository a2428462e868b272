// The io library: the file class as a stream, the standard streams, and loading scripts from
// files as source or as compiled functions. Files go in TESTDIR.
local myfile = file(TESTDIR + "test.xxx","wb+");
print(typeof myfile + " " + myfile.len() + " " + myfile.tell() + "\n")
local cases = [['i', -123456], ['s', -2], ['w', 65535], ['c', -5], ['b', 250], ['f', 0.5], ['d', -2.25]]
foreach (c in cases)
	myfile.writen(c[1], c[0])
// 4 + 2 + 2 + 1 + 1 + 4 + 8 bytes.
print(myfile.len() + " " + myfile.tell() + " " + (myfile.eos() != null) + "\n")
myfile.seek(0)
local back = []
foreach (c in cases)
	back.append(myfile.readn(c[0]))
print(back.reduce(@(p, v) p + " " + v) + "\n")
// seek from the beginning by default, from the current place, from the end.
myfile.seek(4)
print(myfile.readn('s') + " ")
myfile.seek(2, 'c')
print(myfile.readn('c') + " ")
myfile.seek(-8, 'e')
print(myfile.readn('d') + " " + myfile.tell() + "\n")
try { myfile.readn('i'); print("read past the end\n") } catch (e) { print("nothing left\n") }
// Blobs in and out.
local data = blob()
data.writen(0x11, 'b')
data.writen(0x22, 'b')
myfile.seek(0, 'e')
myfile.writeblob(data)
myfile.seek(-2, 'e')
local got = myfile.readblob(2)
print(got.len() + " " + got[0] + " " + got[1] + " " + myfile.len() + "\n")
print((myfile.flush() != null) + "\n")
myfile.close()
try { myfile.len(); print("closed file measured\n") } catch (e) { print("closed\n") }
// Opening as fopen does: reading a file that is not there fails; "w" empties the file.
try { file(TESTDIR + "missing.txt", "r"); print("opened a missing file\n") } catch (e) { print("no such file\n") }
local again = file(TESTDIR + "test.xxx", "rb")
print(again.len() + " " + again.readn('i') + "\n")
again.close()
local emptied = file(TESTDIR + "test.xxx", "wb")
print(emptied.len() + "\n")
emptied.close()
// "a" writes at the end.
local log = file(TESTDIR + "log.bin", "wb")
log.writen(1, 'b')
log.close()
log = file(TESTDIR + "log.bin", "ab")
log.writen(2, 'b')
log.close()
log = file(TESTDIR + "log.bin", "rb")
print(log.len() + " " + log.readn('b') + log.readn('b') + "\n")
log.close()

// The standard streams are files.
print(typeof stdout + " " + typeof stderr + " " + typeof stdin + " " + (stdout instanceof file) + "\n")

// dofile runs a script and gives what it returns, or null; loadfile gives it as a function.
function writetext(name, text) {
	local f = file(TESTDIR + name, "wb")
	foreach (ch in text)
		f.writen(ch, 'b')
	f.close()
}
writetext("returns.nut", "local n = 6\nreturn n * 7\n")
writetext("nothing.nut", "loadedglobal <- \"set by the script\"\n")
writetext("broken.nut", "local = \n")
print(dofile(TESTDIR + "returns.nut") + " " + dofile(TESTDIR + "nothing.nut") + " " + loadedglobal + "\n")
local loaded = loadfile(TESTDIR + "returns.nut")
print(typeof loaded + " " + loaded() + "\n")
try { loadfile(TESTDIR + "broken.nut"); print("loaded a broken script\n") } catch (e) { print("syntax error\n") }
try { dofile(TESTDIR + "broken.nut", true); print("ran a broken script\n") } catch (e) { print("syntax error\n") }
try { dofile(TESTDIR + "absent.nut"); print("ran a missing script\n") } catch (e) { print("no script\n") }

// writeclosuretofile keeps a compiled function that loadfile and dofile take back.
local compiled = compilestring("local t = { a = 1.5, b = \"text\" }\nfunction inner(x) { return x * 2 }\nreturn t.b + inner(t.a) + (null == null)")
writeclosuretofile(TESTDIR + "compiled.cnut", compiled)
print(dofile(TESTDIR + "compiled.cnut") + " " + loadfile(TESTDIR + "compiled.cnut")() + " " + inner(21) + "\n")
function gen() { yield "one"; yield "two" }
writeclosuretofile(TESTDIR + "gen.cnut", gen)
local g = loadfile(TESTDIR + "gen.cnut")()
print(resume g + " " + resume g + "\n")
// A compiled file cut short is refused, wherever it is cut.
local whole = file(TESTDIR + "compiled.cnut", "rb")
local bytes = whole.readblob(whole.len())
whole.close()
local refused = 0
for (local size = 1; size < bytes.len(); size += 7) {
	local cut = file(TESTDIR + "cut.cnut", "wb")
	bytes.seek(0)
	cut.writeblob(bytes.readblob(size))
	cut.close()
	try { loadfile(TESTDIR + "cut.cnut") } catch (e) { refused++ }
}
print((refused == (bytes.len() + 5) / 7) + "\n")
