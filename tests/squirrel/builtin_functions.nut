// Every global function and default delegate entry of the built-in functions reference.
function show(label, value) { print(label + ": " + value + "\n") }
function kind(text) { return text.slice(0, text.find(" : ") + 3) + (text[text.len() - 1] == ')' ? ")" : "?") }

// ---- global symbols
show("array", array(3).len() + " " + array(3)[2] + " " + array(2, "x")[1])
function whoAmI() { return callee() }
show("callee", whoAmI() == whoAmI)
show("getroottable", getroottable() == ::getroottable())
local saved = setroottable({ print = print, setroottable = setroottable, marker = 1 })
::print("new root: " + ::marker + "\n")
local mine = setroottable(saved)
show("setroottable", mine.marker + " " + ("marker" in getroottable()))
show("getconsttable", typeof getconsttable())
local oldConsts = setconsttable({})
show("setconsttable", (setconsttable(oldConsts).len()) + " " + (getconsttable() == oldConsts))
try { assert(false) } catch (e) { show("assert", e) }
try { assert(null, "custom message") } catch (e) { show("assert message", e) }
assert(1)
local compiled = compilestring("return 7", "mybuffer")
show("compilestring", compiled() + " " + compiled.getinfos().src)
local compiledscript = compilestring("::print(\"ciao\\n\")")
compiledscript()
show("collectgarbage", typeof collectgarbage())
show("resurrectunreachable", resurrectunreachable())
local tableWithType = { _typeof = function() { return "custom" } }
local typed = {}.setdelegate(tableWithType)
show("type", type(1.5) + " " + type(typed) + " " + typeof typed)
function locals(a) {
	local b = "two"
	local info = getstackinfos(1)
	return info.func + " " + info.src + " " + info.line + " " + info.locals.a + " " + info.locals.b
}
show("getstackinfos", locals(1))
show("getstackinfos past", getstackinfos(1000))
show("newthread", typeof newthread(function() {}))
show("version", typeof _versionnumber_ + " " + typeof _version_ + " " + _charsize_ + " " + _intsize_ + " " + _floatsize_)
enabledebuginfo(true)

// ---- integer, float, bool
show("integer", (3).tofloat() + " " + typeof (3).tofloat() + " " + (3).tostring() + " " + (3).tointeger() + " " + (65).tochar() + " " + (5).weakref())
show("float", (2.5).tofloat() + " " + (2.9).tointeger() + " " + (-2.9).tointeger() + " " + (2.5).tostring() + " " + (66.7).tochar() + " " + (1.5).weakref())
show("bool", true.tofloat() + " " + typeof false.tofloat() + " " + true.tointeger() + " " + false.tointeger() + " " + true.tostring() + " " + false.weakref())

// ---- string
show("len", "hello".len() + " " + "".len())
show("tointeger", "42".tointeger() + " " + "ff".tointeger(16) + " " + "101".tointeger(2) + " " + "-7".tointeger())
show("tofloat", "1.5".tofloat() + " " + "2".tofloat())
show("string tostring", "same".tostring())
show("slice", "abcdef".slice(2) + " " + "abcdef".slice(1, 3) + " " + "abcdef".slice(-2) + " " + "abcdef".slice(1, -1))
show("find", "hello".find("l") + " " + "hello".find("l", 3) + " " + "hello".find("z") + " " + "hello".find("he"))
show("case", "MiXeD".tolower() + " " + "MiXeD".toupper())
show("string weakref", typeof "s".weakref())

// ---- table
local t = { a = 1, b = 2 }
show("table len", t.len())
show("rawget", t.rawget("a"))
show("rawset", (t.rawset("c", 3) == t) + " " + t.c)
show("rawdelete", t.rawdelete("c") + " " + t.rawdelete("missing") + " " + ("c" in t))
show("rawin", t.rawin("a") + " " + t.rawin("z"))
show("table weakref", t.weakref().ref() == t)
show("table tostring", kind(t.tostring()))
local described = {}.setdelegate({ _tostring = function() { return "described" } })
show("table _tostring", described.tostring())
local parent = { inherited = "yes" }
local child = {}
show("setdelegate", (child.setdelegate(parent) == child) + " " + child.inherited + " " + child.rawin("inherited"))
show("getdelegate", (child.getdelegate() == parent) + " " + {}.getdelegate())
child.setdelegate(null)
show("delegate removed", child.getdelegate() + " " + ("inherited" in child))
local big = { x = 1, y = 5, z = 10 }
local filtered = big.filter(function(k, v) { return v > 3 })
show("table filter", filtered.len() + " " + ("x" in filtered) + " " + filtered.y + " " + filtered.z)
local keys = big.keys(); keys.sort()
local vals = big.values(); vals.sort()
show("keys values", keys.reduce(@(a, b) a + b) + " " + vals.reduce(@(a, b) a + b))
show("table clear", (t.clear() == t) + " " + t.len())

// ---- array
local arr = [1, 2]
show("append push", (arr.append(3) == arr) + " " + (arr.push(4) == arr) + " " + arr.len())
show("extend", (arr.extend([5, 6]) == arr) + " " + arr.len())
show("pop top", arr.pop() + " " + arr.top() + " " + arr.len())
show("insert", (arr.insert(0, 0) == arr) + " " + arr[0] + " " + arr.len())
show("remove", arr.remove(0) + " " + arr[0] + " " + arr.len())
show("resize", (arr.resize(7, "f") == arr) + " " + arr[6] + " " + arr.resize(8)[7] + " " + arr.resize(2).len())
local unsorted = [2, 3, 5, 8, 3, 5, 1, 2, 6]
show("sort", (unsorted.sort() == unsorted) + " " + unsorted.reduce(@(a, b) a + "" + b))
function custom_compare(a, b) { if (a > b) return 1; else if (a < b) return -1; return 0; }
unsorted.sort(custom_compare)
show("sort function", unsorted.reduce(@(a, b) a + "" + b))
unsorted.sort(@(a, b) -(a <=> b))
show("sort lambda", unsorted.reduce(@(a, b) a + "" + b))
show("reverse", ([1, 2, 3].reverse()).reduce(@(a, b) a + "" + b))
show("array slice", [0, 1, 2, 3, 4].slice(1, 3).len() + " " + [0, 1, 2, 3, 4].slice(-2)[0] + " " + [0, 1, 2, 3, 4].slice(1, -1).top())
show("array weakref", typeof [].weakref())
show("array tostring", kind([].tostring()))
local cleared = [1, 2, 3]
cleared.clear()
show("array clear", cleared.len())
local source = [10, 20, 30]
show("map", source.map(@(v) v * 2).reduce(@(a, b) a + " " + b))
show("map index", source.map(@(v, i) v + i).reduce(@(a, b) a + " " + b))
show("map array", source.map(function(v, i, a) { return a == source ? i : -1 }).reduce(@(a, b) a + " " + b))
show("map unchanged", source.reduce(@(a, b) a + " " + b))
local applied = [1, 2, 3]
show("apply", (applied.apply(@(v) v * 10) == applied) + " " + applied.reduce(@(a, b) a + " " + b))
applied.apply(@(v, i) v + i)
show("apply index", applied.reduce(@(a, b) a + " " + b))
show("reduce", [1, 2, 3, 4].reduce(@(p, c) p + c) + " " + [1, 2].reduce(@(p, c) p + c, 10) + " " + [5].reduce(@(p, c) p + c) + " " + [].reduce(@(p, c) p + c) + " " + [].reduce(@(p, c) p + c, "init"))
show("array filter", [4, 5, 6, 7].filter(@(index, val) index % 2 == 0).reduce(@(a, b) a + " " + b))
show("array find", [1, "two", 3.0].find("two") + " " + [1, 2].find(9))

// ---- function
function withThis(x, y = 0) { return this.n + x + y }
show("call", withThis.call({ n = 1 }, 2))
show("pcall", withThis.pcall({ n = 2 }, 2, 1))
show("acall", withThis.acall([{ n = 3 }, 2]))
show("pacall", withThis.pacall([{ n = 4 }, 2]))
// call and acall tell the error handler when the function fails; pcall and pacall do not.
local heard = []
seterrorhandler(function(e) { heard.append(e) })
function failing(name) { throw name }
foreach (name in ["call", "pcall"]) try { failing[name](this, name) } catch (e) {}
foreach (name in ["acall", "pacall"]) try { failing[name]([this, name]) } catch (e) {}
seterrorhandler(null)
show("error handler heard", heard.reduce(@(a, b) a + " " + b))
show("function weakref", withThis.weakref().ref() == withThis)
show("function tostring", kind(withThis.tostring()))
function readsGlobal() { return answer }
::answer <- "from the root"
local otherRoot = { answer = "from its own root" }
show("getroot", readsGlobal.getroot() == getroottable())
readsGlobal.setroot(otherRoot)
show("setroot", readsGlobal.call({}) + " " + (readsGlobal.getroot() == otherRoot))
local env = { n = 100 }
local bound = withThis.bindenv(env)
show("bindenv", bound(1) + " " + bound.call({ n = 0 }, 1))
function described2(a, b, c = 1, d = "def") {}
local infos = described2.getinfos()
show("getinfos", infos.native + " " + infos.name + " " + infos.src + " " + infos.parameters.len() + " " + infos.parameters[0] + " " + infos.defparams.len() + " " + infos.defparams[0] + " " + infos.defparams[1] + " " + infos.varargs)
show("getinfos varargs", (function(...) {}).getinfos().varargs != 0)
show("getinfos native", print.getinfos().native)

// ---- class
class Base </ level = "class" /> {
	</ about = "field" /> field = 1
	static shared = 2
	function method() { return field }
}
local bare = Base.instance()
show("instance", bare.field + " " + (bare instanceof Base))
show("getattributes", Base.getattributes(null).level + " " + Base.getattributes("field").about + " " + Base.getattributes("method"))
show("setattributes", Base.setattributes("method", "m") + " " + Base.getattributes("method") + " " + Base.setattributes("method", null))
show("class rawin", Base.rawin("field") + " " + Base.rawin("nothing"))
show("class weakref", Base.weakref().ref() == Base)
show("class tostring", kind(Base.tostring()))
show("class rawget", Base.rawget("shared") + " " + Base.rawget("field"))
Base.rawset("shared", 20)
show("class rawset", Base.shared)
class Hooked {
	function _newmember(index, value, attributes, isstatic) { ::print("_newmember " + index + " " + value + " " + isstatic + "\n") }
}
Hooked.newmember("added", 1, null, true)
show("newmember hooked", Hooked.rawin("added"))
Hooked.rawnewmember("raw", 2, { note = "n" }, true)
show("rawnewmember", Hooked.raw + " " + Hooked.getattributes("raw").note)
Base.newmember("late", 5, { late = true }, true)
show("newmember", Base.late + " " + Base.getattributes("late").late)

// ---- instance
local inst = Base()
show("getclass", inst.getclass() == Base)
show("instance rawin", inst.rawin("method") + " " + inst.rawin("nothing"))
show("instance weakref", inst.weakref().ref() == inst)
show("instance tostring", kind(inst.tostring()))
show("instance rawget", inst.rawget("field"))
inst.rawset("field", 9)
show("instance rawset", inst.field + " " + inst.method())

// ---- generator
function counter() { yield 1; ::print("inside: " + running.getstatus() + "\n"); yield 2 }
::running <- counter()
show("generator", running.getstatus())
resume running
resume running
resume running
show("generator end", running.getstatus())
show("generator weakref", running.weakref().ref() == running)
show("generator tostring", kind(running.tostring()))

// ---- thread
local th = newthread(function(a, b) { local got = suspend(a + b); return got * 2 })
show("thread", th.getstatus())
show("thread call", th.call(1, 2) + " " + th.getstatus())
show("thread wakeup", th.wakeup(21) + " " + th.getstatus())
local catching = newthread(function() {
	try { suspend("waiting") } catch (e) { return "caught " + e }
})
catching.call()
show("wakeupthrow", catching.wakeupthrow("boom"))
local failing = newthread(function() { suspend(0) })
failing.call()
try { failing.wakeupthrow("escaped") } catch (e) { show("wakeupthrow propagated", e) }
local quiet = newthread(function() { suspend(0) })
quiet.call()
show("wakeupthrow not propagated", quiet.wakeupthrow("swallowed", false) + " " + quiet.getstatus())
function deeper() { suspend("deep") }
local stacked = newthread(function() { deeper() })
stacked.call()
local frame0 = stacked.getstackinfos(0), frame1 = stacked.getstackinfos(1)
show("thread getstackinfos", frame0.func + " " + frame0.line + " " + (frame1 != null) + " " + stacked.getstackinfos(50))
show("thread weakref", th.weakref().ref() == th)
show("thread tostring", kind(th.tostring()))

// ---- weak reference
local obj = { v = 1 }
local weak = obj.weakref()
show("ref", weak.ref() == obj)
show("weakref weakref", weak.weakref() == weak)
show("weakref tostring", kind(weak.tostring()))
obj = null
show("ref gone", weak.ref())
