// Lambdas support every feature of a regular function: default parameters, varargs, free variables.
local add = @(a, b = 100) a + b
print(add(1) + " " + add(1, 2) + "\n")
local three = @(a, b = 2, c = 5 * 2) a + b + c
print(three(1) + " " + three(1, 1) + " " + three(1, 1, 1) + "\n")
local count = @(first, ...) first + vargv.len()
print(count(10) + " " + count(10, "x", "y") + "\n")
local offset = 5
local shifted = @(x, by = offset) x + by
print(shifted(1) + "\n")
// Defaults are evaluated when the lambda is made, in the enclosing scope.
local made = []
for (local i = 0; i < 3; i++)
	made.append(@(x = i * i) x)
print(made[0]() + " " + made[1]() + " " + made[2]() + " " + made[2](7) + "\n")
// Inside an argument list and a table, with the surrounding registers in use.
local arr = [2, 3, 5, 8, 3, 5, 1, 2, 6]
arr.sort(@(a, b) a <=> b)
print(arr.reduce(@(p, c) p + "," + c) + "\n")
arr.sort(@(a, b, dir = -1) dir * (a <=> b))
print(arr.reduce(@(p, c, sep = ";") p + sep + c) + "\n")
local t = { f = @(s = "def") s + "!", g = 1 }
print(t.f() + " " + t.f("x") + " " + t.g + "\n")
try { add() } catch (e) { print("error: " + e + "\n") }
try { add(1, 2, 3) } catch (e) { print("error: " + e + "\n") }
print(add.getinfos().parameters.len() + "\n")
