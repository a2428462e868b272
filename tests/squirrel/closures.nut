// Free variables are shared by the closures that capture them and outlive their scope.
local function pair() {
	local n = 0
	return [function() { n += 1; return n }, function() { return n }]
}
local p = pair()
p[0](); p[0]()
print("shared " + p[1]() + "\n")
local fns = []
for (local i = 0; i < 3; i++) {
	local j = i * 10
	fns.append(function() { return j })
}
print(fns[0]() + " " + fns[1]() + " " + fns[2]() + "\n")
local function outer() {
	local x = 1
	local function middle() {
		return function() { x = x * 2; return x }
	}
	return middle()
}
local f = outer()
f()
print("nested " + f() + "\n")
function varargs(a, ...) { return a + vargv.len() }
print("varargs " + varargs(10, 1, 2, 3) + "\n")
local obj = { value = 5, get = function() { return this.value } }
print("this " + obj.get() + "\n")
value <- 99
print("global " + value + " " + ::value + "\n")
local t = { a = 1 }
print(("a" in t) + " " + ("b" in t) + " " + delete t.a + " " + t.len() + "\n")
