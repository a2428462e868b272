// setroottable and setconsttable give back the previous table; resurrectunreachable hands
// over the objects only cycles keep.
local old = getroottable()
local mine = { print = print, getroottable = getroottable, setroottable = setroottable, x = "mine" }
local previous = setroottable(mine)
print((previous == old) + " " + x + " " + ("collectgarbage" in getroottable()) + "\n")
setroottable(old)
print(("x" in getroottable()) + "\n")
const BEFORE = 1
local consts = setconsttable({ LIMIT = 7 })
print(("BEFORE" in consts) + " " + ("LIMIT" in getconsttable()) + "\n")
setconsttable(consts)
print(enabledebuginfo(true) + " " + dummy() + "\n")
collectgarbage()
print(resurrectunreachable() + "\n")
local a = { name = "a" }
local b = { name = "b", other = a }
a.other <- b
a = null
b = null
local found = resurrectunreachable()
local names = found.map(@(t) t.name)
names.sort()
print(found.len() + " " + names[0] + names[1] + " " + found[0].other.other.name.len() + "\n")
found = null
names = null
print(collectgarbage() + "\n")
