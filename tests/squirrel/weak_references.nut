// Weak references: every container hands out the object a weak reference points at; a local
// holds the reference itself; the reference becomes null when its object goes.
local t = {}
local a = ["first","second","third"]
//creates a weakref to the array and assigns it to a table slot
t.thearray <- a.weakref();
print(t.thearray[0] + "\n");
a = 123;
::print(typeof(t.thearray) + "\n")
local weakobj = t.weakref();
::print(typeof(weakobj) + " " + typeof(weakobj.ref()) + "\n")

// Arrays, classes and instances fetch through the reference too.
local target = { name = "target" }
local arr = [target.weakref()]
class Holder { static held = null; slot = null }
Holder.held = target.weakref()
local h = Holder()
h.slot = target.weakref()
print(typeof arr[0] + " " + arr[0].name + " " + Holder.held.name + " " + h.slot.name + "\n")
function types(list) { foreach (v in list) print(typeof v + "\n") }
types(arr)
target = null
print(arr[0] + " " + Holder.held + " " + h.slot + " " + weakobj.ref().len() + "\n")

// Bools, integers and floats give themselves; every other type but null gives a weakref.
print(true.weakref() + " " + (7).weakref() + " " + 2.5.weakref() + "\n")
function f() {}
class C {}
function gen() { yield 1 }
foreach (v in ["str", {}, [], f, C, C(), gen(), ::newthread(f), f.weakref()]) {
	local w = v.weakref()
	print(typeof w + " ")
}
print("\n")
try { local n = null; n.weakref(); print("null has weakref\n") } catch (e) { print("null has no weakref\n") }
// The weak reference of a weak reference, and ref() of a gone object.
local obj = [1, 2, 3]
local w = obj.weakref()
print(w.ref().len() + " " + typeof w.weakref() + "\n")
obj = null
print(w.ref() + " " + typeof w + "\n")
// A weak reference does not keep a cycle-free object alive, even inside the object it points at.
local self = {}
self.me <- self.weakref()
local watch = self.weakref()
print((self.me == self) + "\n")
self = null
print(watch.ref() + "\n")
