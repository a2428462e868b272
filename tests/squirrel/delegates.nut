// The default delegates of each type, as the manual lists them.
local a = [5, 3, 8, 1]
a.sort()
print(a[0] + "," + a[3] + " ")
a.sort(@(x, y) y <=> x)
print(a[0] + "," + a[3] + "\n")
print(a.map(@(v) v * 2).reduce(@(p, c) p + c) + " " + a.filter(@(i, v) v > 3).len() + " " + a.find(8) + " " + a.find(99) + "\n")
a.insert(1, 100).append(7)
print(a.remove(1) + " " + a.len() + " " + a.top() + " " + a.pop() + " " + a.slice(1, -1).len() + "\n")
a.resize(6, "x").reverse()
print(a[0] + a[1] + " " + a.extend([1, 2]).len() + "\n")
print("Hello World".slice(6) + " " + "Hello".slice(-3, -1) + " " + "abcabc".find("c", 3) + " " + "ABC".tolower() + "abc".toupper() + "\n")
print("ff".tointeger(16) + " " + "12".tointeger() + " " + "2.5".tofloat() + " " + (65).tochar() + " " + 3.7.tointeger() + " " + true.tointeger() + "\n")
local t = { a = 1, b = 2 }
print(t.keys().len() + " " + t.values().reduce(@(p, c) p + c) + " " + t.rawin("a") + " " + t.rawget("b") + " " + t.rawdelete("a") + " " + t.len() + "\n")
print(t.filter(@(k, v) v > 1).len() + " " + t.rawset("z", 26).z + " " + t.clear().len() + "\n")
function add(x, y) { return x + y + this.bonus }
print(add.call({ bonus = 100 }, 1, 2) + " " + add.acall([{ bonus = 1000 }, 1, 2]) + "\n")
local five = { bonus = 5 }
local bound = add.bindenv(five)
print(bound(1, 1) + " " + add.getinfos().name + " " + add.getinfos().parameters.len() + "\n")
try { [3, "x"].sort() } catch (e) { print(e + "\n") }
print(type(a) + " " + _intsize_ + " " + _floatsize_ + "\n")
local compiled = compilestring("return 6 * 7")
print(compiled() + "\n")
