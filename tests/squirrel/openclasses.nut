// A class a script declares takes every kind of change until it is instantiated; after that it
// still takes methods.
class Open </ tag = 1 /> { x = 1; function f() { return "f" } }
Open.slot <- 2
Open.x = 3
Open.f = function() { return "g" }
Open.rawset("raw", 4)
Open.newmember("nm", 5)
Open.rawnewmember("rnm", 6, { doc = "r" }, true)
Open.setattributes(null, { tag = 7 })
Open.setattributes("x", { doc = "x" })
local o = Open()
print(o.slot + " " + o.x + " " + o.f() + " " + o.raw + " " + o.nm + " " + Open.rnm + "\n")
print(Open.getattributes(null).tag + " " + Open.getattributes("x").doc + " " + Open.getattributes("rnm").doc + "\n")
Open.late <- function() { return "late" }
print(o.late() + "\n")
try { Open.field <- 1 } catch (e) { print(e + "\n") }
