// Metamethods as the metamethods reference lists them, in a table's delegate and in a class.
local comparable={
	_cmp = function (other)
	{
		if(name<other.name)return -1;
		if(name>other.name)return 1;
		return 0;
	}
}

local a={ name="Alberto" }.setdelegate(comparable);
local b={ name="Wouter" }.setdelegate(comparable);

if(a>b)
	print("a>b")
else
	print("b<=a");
print("\n")

class Comparable {
	constructor(n)
	{
		name = n;
	}
	function _cmp(other)
	{
		if(name<other.name) return -1;
		if(name>other.name) return 1;
		return 0;
	}
	name = null;
}

local ca = Comparable("Alberto");
local cb = Comparable("Wouter");

if(ca>cb)
	print("a>b")
else
	print("b<=a");
print("\n")
// _cmp serves < > <= >= and <=>, not ==.
local same = Comparable("Alberto")
print((ca < cb) + " " + (ca <= same) + " " + (ca >= same) + " " + (cb > ca) + " " + (ca <=> same) + " " + (ca == same) + " " + (ca == ca) + "\n")

// Arithmetic: this is the left operand, other the right.
class Num {
	v = 0
	constructor(x) { v = x }
	function _add(other) { return Num(v + (other instanceof Num ? other.v : other)) }
	function _sub(other) { return Num(v - other.v) }
	function _mul(other) { return Num(v * other) }
	function _div(other) { return Num(v / other) }
	function _modulo(other) { return Num(v % other) }
	function _unm() { return Num(-v) }
	function _tostring() { return "Num(" + v + ")" }
	function _typeof() { return "number-like" }
}
local n = Num(17)
print((n + Num(3)) + " " + (n + 1) + " " + (n - Num(7)) + " " + (n * 2) + " " + (n / 4) + " " + (n % 5) + " " + (-n) + "\n")
local acc = Num(1)
acc += 4
acc *= 3
print(acc + " " + typeof acc + "\n")
// The same metamethods in a table's delegate.
local vecops = {
	_add = function(other) { return { x = x + other.x }.setdelegate(getdelegate()) }
	_unm = function() { return { x = -x }.setdelegate(getdelegate()) }
	_typeof = function() { return "vec" }
	_tostring = function() { return "vec(" + x + ")" }
}
local v1 = { x = 1 }.setdelegate(vecops)
local v2 = { x = 2 }.setdelegate(vecops)
print((v1 + v2) + " " + (-v1) + " " + typeof v1 + " " + typeof {} + "\n")
// print shows what _tostring gives.
print(v1)
print(" ")
print(n)
print("\n")

// _call: calling the table or instance.
class Callable { function _call(...) { return "instance called" } }
local callme = {}.setdelegate({ _call = function(...) { return "table called" } })
print(Callable()() + " " + callme() + "\n")

// _get and _set on an instance: for keys the class does not have; throw null means not found.
class Bag {
	items = null
	constructor() { items = {} }
	function _get(idx) { if (idx in items) return items[idx]; throw null }
	function _set(idx, val) { if (typeof idx == "string" && idx.slice(0, 1) == "x") { items[idx] <- val; return val } throw null }
}
local bag = Bag()
bag.xone = 1
print(bag.xone + " " + bag.items.len() + "\n")
try { bag.other; print("found other\n") } catch (e) { print("no other\n") }
try { bag.yes = 1; print("set yes\n") } catch (e) { print("cannot set yes\n") }
// A runtime error in _get is not a clean failure: it is what the caller catches.
class Broken { function _get(idx) { throw "broken " + idx } }
try { Broken().k } catch (e) { print(e + "\n") }

// _newslot only for slots not there yet; _delslot replaces the deletion.
local log = []
local guard = {
	_newslot = function(key, value) { log.append("newslot " + key); rawset(key, value * 10) }
	_delslot = function(key) { log.append("delslot " + key) }
}
local g = {}.setdelegate(guard)
g.k <- 1
g.k <- 2
delete g.k
print(log.reduce(@(p, c) p + ", " + c) + " | " + g.k + " " + ("k" in g) + "\n")

// _cloned runs in the copy, with the original.
local protos = { _cloned = function(original) { copied = "from " + original.id } }
local orig = { id = "orig", copied = null }.setdelegate(protos)
local copy = clone orig
print(copy.copied + " " + orig.copied + "\n")

// _nexti drives foreach over an instance.
class Range {
	n = 0
	constructor(count) { n = count }
	function _nexti(previdx) { local next = previdx == null ? 0 : previdx + 1; return next < n ? next : null }
	function _get(idx) { if (typeof idx == "integer") return idx * idx; throw null }
}
foreach (i, v in Range(4)) print(i + ":" + v + " ")
print("\n")

// Class objects: _inherited with the new class as this, _newmember for each member instead of adding it.
local events = []
class Parent {
	function _inherited(attributes) { events.append("inherited") }
	function _newmember(index, value, attributes, isstatic) { events.append(index + (isstatic ? " static" : "")) }
}
class Kid extends Parent {
	field = 1
	static shared = 2
	function method() {}
}
print(events.reduce(@(p, c) p + ", " + c) + " | " + ("field" in Kid) + " " + ("method" in Kid) + "\n")
