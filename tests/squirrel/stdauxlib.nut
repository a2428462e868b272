// What the aux library's handlers do, done by a script: an error handler that receives each
// uncaught runtime error and prints the call stack where it happened, with each call's function,
// source, line and locals, as getstackinfos gives them.
function showstack(from) {
	for (local level = from; ; level++) {
		local info = getstackinfos(level)
		if (info == null || info.func == "dumpfrom" || info.func == "dumpfrom2")
			break
		local names = []
		foreach (name, value in info.locals)
			names.append(name + "=" + (typeof value == "array" ? "(array)" : value))
		names.sort()
		print("  " + info.func + " " + info.src + ":" + info.line + " " + names.reduce(@(p, c) p + " " + c) + "\n")
	}
}
function handler(e) {
	print("error: " + e + "\n")
	showstack(3)
}
seterrorhandler(handler)
function inner(a) {
	local b = a * 2
	return b + nothere
}
function outer() {
	local x = "x"
	local r = inner(5)
	return r
}
function dumpfrom() {
	outer()
}
// The handler runs where the error happened, for errors no try catches; the run still fails.
print("caught by try, no handler: ")
try { dumpfrom() } catch (e) { print(e + "\n") }
// The stack goes on through calls a built-in makes, as sort makes them.
function compare(...) {
	local depth = "in compare"
	showstack(2)
	throw "stop"
}
function sorter() {
	local list = [2, 1]
	try { list.sort(compare) } catch (e) { print("sort stopped: " + e + "\n") }
}
function dumpfrom2() { sorter() }
dumpfrom2()
dumpfrom()
print("not reached\n")
