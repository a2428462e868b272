class Foo {
	constructor(a) { testy = ["stuff", a] }
	function PrintTesty() { foreach (i, val in testy) print("idx = " + i + " = " + val + "\n") }
	testy = null
	static classname = "Foo class"
}
local f = Foo(7)
f.PrintTesty()
print(Foo.classname + " " + (f instanceof Foo) + " " + typeof f + " " + typeof Foo + "\n")
class SuperFoo extends Foo {
	constructor(a) { base.constructor(a * 2); extra = 1 }
	function PrintTesty() { print("super:\n"); base.PrintTesty() }
	extra = 0
}
local s = SuperFoo(5)
s.PrintTesty()
print((s instanceof Foo) + " " + (s instanceof SuperFoo) + " " + (f instanceof SuperFoo) + " " + s.extra + "\n")
class Vec {
	x = 0; y = 0
	constructor(ax, ay) { x = ax; y = ay }
	function _add(o) { return Vec(x + o.x, y + o.y) }
	function _tostring() { return "(" + x + "," + y + ")" }
	function _cmp(o) { return (x + y) <=> (o.x + o.y) }
	function _get(k) { if (k == "len") return x * x + y * y; throw null }
}
local v = Vec(1, 2) + Vec(3, 4)
print(v + " " + (Vec(1,1) < Vec(2,2)) + " " + v.len + "\n")
try { v.nothing } catch (e) { print("missing: " + e + "\n") }
try { Foo.added <- 42 } catch (e) { print(e + "\n") }
function Foo::hello() { return "hello " + classname }
print(Foo(1).hello() + "\n")
local proto = { function greet() { return "hi " + name } }
local obj = { name = "bob" }.setdelegate(proto)
print(obj.greet() + "\n")
class Counter { count = 0; function _call(self, n) { count += n; return count } }
local c = Counter()
c(2); c(3)
print("count " + c.count + "\n")
print(Foo.getattributes(null) + " " + (SuperFoo.getbase() == Foo) + "\n")
class Attr </ version = 2 /> { </ doc = "the x" /> x = 1 }
print(Attr.getattributes(null).version + " " + Attr.getattributes("x").doc + "\n")
local inst = Attr()
try { inst.y <- 1 } catch (e) { print(e + "\n") }
try { Attr.z <- 3 } catch (e) { print(e + "\n") }
print(typeof (class {}) + "\n")
