local t = {}
local a = ["first", "second", "third"]
t.thearray <- a.weakref()
print(t.thearray[0] + "\n")
a = 123
print(typeof(t.thearray) + "\n")
local weakobj = t.weakref()
print(typeof(weakobj) + " " + typeof(weakobj.ref()) + "\n")
print((5).weakref() + " " + typeof "s".weakref() + "\n")
local b = [1]
local w1 = b.weakref(), w2 = b.weakref()
print((w1 == w2) + "\n")
b = null
print(w1.ref() + "\n")
local list = { x = {}.weakref() }
foreach (k, v in list) print(k + "=" + v + "\n")
