local log = []
local watcher = { _newslot = function(k, v) { log.append("new " + k); rawset(k, v) }, _delslot = function(k) { log.append("del " + k); return rawdelete(k) } }
local t = {}.setdelegate(watcher)
t.a <- 1
t.a <- 2
delete t.a
print(log.reduce(@(p, c) p + ", " + c) + "\n")
class Point {
	x = 0; y = 0
	constructor(ax, ay) { x = ax; y = ay }
	function _cloned(original) { x = original.x * 10 }
	function _nexti(previous) { if (previous == null) return "x"; if (previous == "x") return "y"; return null }
}
local p = Point(1, 2)
local q = clone p
print(q.x + " " + q.y + " " + p.x + "\n")
foreach (k, v in p) print(k + "=" + v + " ")
print("\n")
function add(a, b) { return this.offset + a + b }
print(rawcall(add, { offset = 100 }, 1, 2) + "\n")
function make() { return { x = 0, y = 0 } }
local m = make() { x = 10, y = 20 }
print(m.x + m.y + "\n")
class V3 { x = 0; y = 0; z = 0 }
local v = V3() { x = 1, y = 2, z = 3 }
print(v.x + v.y + v.z + "\n")
