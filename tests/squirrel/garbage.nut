// Cycles nothing outside holds are freed by collectgarbage(); what is still reachable stays.
local released = []
class Tracker { name = null; other = null; constructor(n) { name = n } }
function makeCycles() {
	local a = {}, b = {}
	a.b <- b; b.a <- a
	local x = Tracker("x"), y = Tracker("y")
	x.other = y; y.other = x
	local t = {}
	t.f <- function() { return t }
	local arr = []
	arr.append(arr)
}
makeCycles()
local watch = {}.weakref()
local kept = { self = null }
kept.self = kept
local keptWeak = kept.weakref()
local freed = collectgarbage()
print((freed >= 8) + " " + (keptWeak.ref() != null) + " " + (kept.self.self.self == kept) + "\n")
local w
{
	local ring = { next = null }
	ring.next = ring
	w = ring.weakref()
}
print((w.ref() != null) + " ")
collectgarbage()
print((w.ref() == null) + " " + collectgarbage() + "\n")
