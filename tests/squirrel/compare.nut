// _cmp decides < > <= >= and <=> between instances, and between tables through their delegate,
// and array.sort uses it when no compare function is given.
local comparable = {
	_cmp = function(other) {
		if (name < other.name) return -1;
		if (name > other.name) return 1;
		return 0;
	}
}
local a = { name = "Alberto" }.setdelegate(comparable);
local b = { name = "Wouter" }.setdelegate(comparable);
if (a > b)
	print("a>b\n")
else
	print("b<=a\n");

class Comparable {
	constructor(n) { name = n; }
	function _cmp(other) {
		if (name < other.name) return -1;
		if (name > other.name) return 1;
		return 0;
	}
	name = null;
}
local ca = Comparable("Alberto");
local cb = Comparable("Wouter");
if (ca > cb)
	print("a>b\n")
else
	print("b<=a\n");

// Each operator on each ordered pair: left, right, then < > <= >= <=>.
local pairs = [[ca, cb], [cb, ca], [ca, Comparable("Alberto")], [a, b], [b, a]]
foreach (p in pairs) {
	local x = p[0], y = p[1]
	print(x.name + " " + y.name + ": " + (x < y) + " " + (x > y) + " " + (x <= y) + " " + (x >= y) + " " + (x <=> y) + "\n")
}
// _cmp may return any integer: only its sign counts for the operators.
class Scaled {
	v = 0
	constructor(n) { v = n }
	function _cmp(o) { return (v - o.v) * 1000 }
}
print((Scaled(1) < Scaled(2)) + " " + (Scaled(5) >= Scaled(5)) + " " + (Scaled(9) > Scaled(2)) + "\n")
// sort with no function, and with one written with <=> (which calls _cmp).
local names = ["Mia", "Bob", "Zoe", "Al", "Kim"]
local people = names.map(@(n) Comparable(n))
people.sort()
print(people.map(@(p) p.name).reduce(@(x, y) x + " " + y) + "\n")
people.sort(@(x, y) y <=> x)
print(people.map(@(p) p.name).reduce(@(x, y) x + " " + y) + "\n")
local tables = names.map(@(n) { name = n }.setdelegate(comparable))
tables.sort()
print(tables.map(@(t) t.name).reduce(@(x, y) x + " " + y) + "\n")
// Without _cmp, ordering two instances is an error.
class Plain {}
try { print(Plain() < Plain()) } catch (e) { print("error\n") }
try { [Plain(), Plain()].sort() } catch (e) { print("sort error\n") }
