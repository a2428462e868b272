// Arrays: indexed from 0 to the size minus 1, grown and shrunk only through the built-ins.
local a = ["I'm a string", 123]
print(typeof a[0] + "\n")
print(typeof a[1] + "\n")
print(a.len() + " " + a[0] + " " + a[1] + "\n")
// Indexing past the end or below 0 is an error; assigning there does not grow the array.
foreach (i in [2, -1, 100]) {
	try { a[i]; print("read " + i + "\n") } catch (e) { print("no index " + i + "\n") }
	try { a[i] = 0; print("wrote " + i + "\n") } catch (e) { print("cannot write " + i + "\n") }
}
print(a.len() + "\n")
a.append(null)
a.resize(5, "pad")
print(a.len() + " " + a[2] + " " + a[3] + " " + a[4] + "\n")
a.insert(0, "first")
a.remove(1)
print(a[0] + " " + a[1] + " " + a.len() + "\n")
a.resize(1)
print(a.len() + " " + a[0] + "\n")
// Elements are any values, arrays of arrays included; the array holds references.
local inner = [1, 2]
local outer = [inner, inner]
outer[0][1] = 20
print(outer[1][1] + " " + inner[1] + "\n")
local empty = []
print(empty.len() + " " + (empty.top == empty.top) + "\n")
try { empty.top(); print("top of empty\n") } catch (e) { print("empty has no top\n") }
// Elements of any type, built in one expression.
local mixed = [1, "string!", [], {}]
print(mixed.len() + " " + typeof mixed[2] + " " + typeof mixed[3] + "\n")
