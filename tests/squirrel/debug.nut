function where() {
	local info = getstackinfos(1)
	local caller = getstackinfos(2)
	return info.func + "@" + info.line + " from " + caller.func + "@" + caller.line
}
function outer() {
	local r = where()
	return r
}
print(outer() + "\n")
print((getstackinfos(99) == null) + " " + (callee() == null) + "\n")
function me() { return callee() }
print((me() == me) + "\n")
seterrorhandler(function(e) { print("handler saw: " + e + " in " + getstackinfos(2).func + "\n") })
// A function run by call tells the handler where it failed, once, though a catch takes the error.
function fails() { throw "thrown" }
try { (@() fails.call(this)).call(this) } catch (e) { print("caught " + e + "\n") }
local t = {}
t.nothing
