// What a metamethod throws reaches the script's catch as the value itself, whatever its type,
// through every way a metamethod is invoked.
class Thrower {
	what = null
	constructor(w) { what = w }
	function _get(k) { throw what }
	function _set(k, v) { throw what }
	function _add(o) { throw what }
	function _sub(o) { throw what }
	function _mul(o) { throw what }
	function _div(o) { throw what }
	function _modulo(o) { throw what }
	function _unm() { throw what }
	function _cmp(o) { throw what }
	function _call(self, a) { throw what }
	function _typeof() { throw what }
	function _tostring() { throw what }
	function _nexti(prev) { throw what }
	function _cloned(orig) { throw what }
}
local marker = { name = "marker" }
local values = ["plain text", 42, 2.5, marker, [1, 2, 3]]
local actions = [
	["_get", function(o) { return o.missing }],
	["_set", function(o) { o.missing = 1 }],
	["_add", function(o) { return o + 1 }],
	["_sub", function(o) { return o - 1 }],
	["_mul", function(o) { return o * 1 }],
	["_div", function(o) { return o / 1 }],
	["_modulo", function(o) { return o % 1 }],
	["_unm", function(o) { return -o }],
	["_cmp <", function(o) { return o < o }],
	["_cmp <=>", function(o) { return o <=> o }],
	["_call", function(o) { return o(1) }],
	["_typeof", function(o) { return typeof o }],
	["_tostring", function(o) { return "" + o }],
	["_tostring print", function(o) { print(o) }],
	["_nexti", function(o) { foreach (x in o) {} }],
	["_cloned", function(o) { return clone o }],
]
foreach (a in actions) {
	local line = a[0] + ":"
	foreach (v in values) {
		try {
			a[1](Thrower(v))
			line += " no error"
		} catch (e) {
			line += " " + (e == v ? "same" : "changed " + e)
		}
	}
	print(line + "\n")
}
// Table delegates, and metamethods reached through a host function (call, sort, map).
local t = {}.setdelegate({
	_get = function(k) { throw marker },
	_set = function(k, v) { throw "set " + k },
	_newslot = function(k, v) { throw "newslot " + k },
	_delslot = function(k) { throw "delslot " + k },
})
try { t.x } catch (e) { print((e == marker) + "\n") }
try { t.x = 1 } catch (e) { print(e + "\n") }
try { t.y <- 1 } catch (e) { print(e + "\n") }
try { delete t.z } catch (e) { print(e + "\n") }
try { (function() { return t.x }).call(this) } catch (e) { print((e == marker) + "\n") }
try { [Thrower(7), Thrower(7)].sort() } catch (e) { print(e + "\n") }
try { [1].map(function(v) { throw "from map" }) } catch (e) { print(e + "\n") }
try { Thrower("ctor").missing } catch (e) { print(e + "\n") }
// tostring() gives the plain text when _tostring fails.
print(Thrower(1).tostring().slice(0, 11) + "\n")
// A runtime error inside a metamethod reaches catch as its message alone.
class Broken { function _get(k) { local n = null; return n.field } }
try { Broken().x } catch (e) { print(e + "\n") }
