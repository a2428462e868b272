// Plain script recursion goes as deep as memory allows; recursion through host functions
// stops with an error a script can catch.
function sum(n) { if (n == 0) return 0; return n + sum(n - 1) }
print(sum(10000) + "\n")
print(sum(50000) + "\n")

// Many locals per call: the stack moves to bigger blocks several times on the way down.
function wide(n) {
	local a = n, b = n + 1, c = n + 2, d = n + 3, e = n + 4, f = n + 5, g = n + 6, h = n + 7
	if (n == 0) return a + b + c + d + e + f + g + h
	return wide(n - 1) + (h - a) - 7
}
print(wide(40000) + "\n")

// Closures made on the way down keep their captured locals when the stack moves under them.
local getters = []
function capture(n) {
	local mine = n * 2
	getters.append(function() { return mine })
	if (n > 0) capture(n - 1)
	mine += 1
}
capture(30000)
print(getters.len() + " " + getters[0]() + " " + getters[15000]() + " " + getters[30000]() + "\n")

// A try at the bottom catches an error thrown deeper, with the stack moved in between.
function thrower(n) { if (n == 0) throw "bottom"; return thrower(n - 1) }
function catcher(n) { if (n == 0) { try { return thrower(20000) } catch (e) { return e } } return catcher(n - 1) }
print(catcher(20000) + "\n")

// Metamethods and generators called deep down.
class Num {
	v = 0
	constructor(x) { v = x }
	function _add(o) { return ::Num(v + o.v) }
	function _get(k) { return k + "!" }
}
function addAll(n) { if (n == 0) return Num(0); return Num(1) + addAll(n - 1) }
print(addAll(20000).v + " " + Num(1).deep + "\n")
function gen() { yield 1; yield 2 }
function withGen(n) { if (n == 0) { local t = 0; foreach (x in gen()) t += x; return t } return withGen(n - 1) }
print(withGen(20000) + "\n")

// A thread's own stack grows too.
local th = newthread(function(n) { local r = sum(n); suspend(r); return sum(n * 2) })
print(th.call(20000) + " " + th.wakeup() + "\n")

// Recursion through a host function ends with "stack overflow", caught by the script.
function viaCall(n) { return viaCall.call(this, n + 1) }
try { viaCall(0) } catch (e) { print(e + "\n") }
function viaSort(a, b) { [2, 1].sort(viaSort); return 0 }
try { viaSort(1, 2) } catch (e) { print(e + "\n") }
// Endless plain recursion ends too.
function forever(n) { return forever(n + 1) + 1 }
try { forever(0) } catch (e) { print(e + "\n") }
// The machine goes on normally afterwards.
print(sum(100) + "\n")
