// Functions: declarations and their sugar, default and variable parameters, calls and this,
// call order, rawcall, post-call initializers, bound environments, lambdas, free variables, tail calls.
local a = function(a, b, c) { return a + b - c; }
function ciao(a,b,c)
{
	return a+b-c;
}
local function tuna(a,b,c)
{
	return a+b-c;
}
print(a(1, 2, 3) + " " + ciao(10, 5, 1) + " " + this.ciao(1, 1, 1) + " " + tuna(3, 2, 1) + "\n")
print(("ciao" in getroottable()) + " " + ("tuna" in getroottable()) + "\n")
T <- {}
function T::ciao(a,b,c)
{
	return a+b-c;
}
T.other <- function(a,b,c) { return a*b*c; }
local T2 = {
	function ciao(a,b,c)
	{
		return a+b-c;
	}
}
print(T.ciao(5, 5, 5) + " " + T.other(2, 3, 4) + " " + T2.ciao(4, 4, 1) + "\n")
// Functions are values: in arrays, tables, passed as arguments.
local ops = [@(x) x + 1, @(x) x * 2]
function apply(f, v) { return f(v) }
print(apply(ops[0], 1) + " " + apply(ops[1], 5) + " " + typeof ops[1] + "\n")

// Default parameters take any expression, evaluated when the call needs it.
local counter = 0
function next() { counter++; return counter }
function test(a,b,c = 10, d = 20)
{
	return a + "," + b + "," + c + "," + d
}
print(test(1, 2) + " " + test(1, 2, 3) + " " + test(1, 2, 3, 4) + "\n")
function stamped(x = next()) { return x }
print(stamped() + " " + stamped(100) + " " + counter + "\n")
try { test(1); print("called with too few\n") } catch (e) { print("too few arguments\n") }
try { test(1, 2, 3, 4, 5); print("called with too many\n") } catch (e) { print("too many arguments\n") }

// Varargs: the extra arguments are in the array vargv.
function vtest(a,b,...)
{
	for(local i = 0; i< vargv.len(); i++)
	{
		::print("varparam "+i+" = "+vargv[i]+"\n");
	}
	foreach(i,val in vargv)
	{
		::print("varparam "+i+" = "+val+"\n");
	}
}
vtest("goes in a","goes in b",0,1,2);
function count(...) { return typeof vargv + " " + vargv.len() }
print(count() + " " + count(1, 2, 3) + "\n")
function withdefault(a, b = "b", ...) { return a + b + vargv.len() }
print(withdefault("a") + " " + withdefault("a", "B", 1, 2) + "\n")

// this: the object the function was indexed from, else the caller's this.
local mytable = {
	name = "mytable"
	foo = function(x, y) { return name + ":" + (x + y) }
	callsfoo = function() { return foo(1, 1) }
}
name <- "root"
foo <- function(x, y) { return name + "/" + (x * y) }
print(mytable.foo(2, 3) + " " + foo(2, 3) + " " + mytable.callsfoo() + "\n")
local detached = mytable.foo
print(detached(1, 2) + "\n")
print(mytable["foo"](3, 3) + "\n")

// Call order: the object (and key) of obj.f / obj[k], then the arguments, then the function is
// looked up or read, then called.
function note(s) { print(s + " "); return s }
local lazy = {}.setdelegate({ _get = function(key) { ::print("get " + key + " "); return @(a, b) a + b } })
print(lazy.hello(note("a"), note("b")) + "\n")
print(lazy[note("k")](note("x"), note("y")) + "\n")
function first(x) { return "first " + x }
function second(x) { return "second " + x }
function swapped() { ::first = second; return 1 }
local pick = @(f) "old local"
local outerf = @(f) "old outer"
function callsOuter() { return outerf(outerf = @(f) "new outer") }
print(first(swapped()) + " " + pick(pick = @(f) "new local") + " " + callsOuter() + "\n")
local box = { tag = "box", f = function(x) { return tag } }
local key = "a"
local fns = { a = @(x) "a", b = @(x) "b" }
print(box.f(box = { tag = "other", f = @(x) "other" }) + " " + fns[key](key = "b") + "\n")
function fails() { throw "argument failed" }
try { ({}).missing(fails()) } catch (e) { print(e + "\n") }
try { nosuchfunction(fails()) } catch (e) { print(e + "\n") }
// The lookup belongs to the line the call starts on.
local where = {}.setdelegate({ _get = function(key) { local line = ::getstackinfos(2).line; return @(start, ...) line - start } })
print(where.here(__LINE__,
	"more", "lines") + "\n")

// rawcall passes this explicitly.
local env = { bonus = 100 }
function addbonus(a,b) {
	return a + b + bonus;
}
local ret = rawcall(addbonus,env,1,2)
print(ret + "\n")

// Post-call initializers set slots of what a call returns.
function maketable() {
	local retval = { x = 0, y = 0};
	return retval;
}
local ret1 = maketable() { x = 10, y = 20 }
local ret2 = maketable() { x = 30, y = 40 }
print(ret1.x + " " + ret1.y + " " + ret2.x + " " + ret2.y + "\n")
class vector3 {
	x = 0;
	y = 0;
	z = 0;
	function _tostring() { return "(" + x + "," + y + "," + z + ")" }
}
local v0 = vector3() { x = 1, y = 2, z = 3 };
local v2 = vector3() { x = 4, y = 5, z = 6 };
print(v0 + " " + v2 + "\n")
class entity {
	position = null;
	direction = null;
}
local ent = entity() {
	position = vector3() { x = 1, y = 2, z = 3 }
	direction = vector3() { x = 0, y = 1, z = 0 }
}
print(ent.position + " " + ent.direction + "\n")
// It assigns: a slot the object lacks is an error.
try { maketable() { w = 1 }; print("new slot made\n") } catch (e) { print("no slot w\n") }

// Bound environments: this is always the bound object.
local env_obj = { base_value = 1000 }
function btest[env_obj](a,b) {
	return a + b + base_value;
}
local btest2 = function[env_obj](a,b) {
	return a + b + base_value + 1;
}
local function btest3[env_obj](a,b) {
	return a + b + base_value + 2;
}
print(btest(1, 2) + " " + btest2(1, 2) + " " + btest3(1, 2) + " " + btest.call({ base_value = 0 }, 1, 2) + "\n")
local holder = { base_value = 5, f = btest2 }
print(holder.f(0, 0) + "\n")
function plain() { return this.tag }
local tagged = { tag = "bound" }
local bound = plain.bindenv(tagged)
print(bound() + " " + ({ tag = "table", f = bound }).f() + "\n")
// The bound environment is held weakly: once it is gone, this is null.
local gone = { tag = "gone" }
local weakbound = function() { return this == null ? "null this" : this.tag }.bindenv(gone)
print(weakbound() + "\n")
gone = null
print(weakbound() + "\n")

// Lambdas.
local myexp = @(a,b) a + b
print(myexp(2, 3) + "\n")
local arr = [2,3,5,8,3,5,1,2,6];
arr.sort(@(a,b) a <=> b);
print(arr.reduce(@(p, c) p + c.tostring()) + "\n")
arr.sort(@(a,b) -(a <=> b));
print(arr.reduce(@(p, c) p + c.tostring()) + "\n")
arr.sort(function(a,b) { return a <=> b; } );
print(arr[0] + " " + arr[8] + "\n")

// Free variables: read and written from inside.
local x=10,y=20
local testy="I'm testy"
function foo2(a,b)
{
	::print(testy + "\n");
	return a+b+x+y;
}
print(foo2(1, 2) + "\n")
local function bump() { x += 5; return x }
bump()
print(x + " " + foo2(0, 0) + "\n")

// Tail recursion goes deeper than a plain call chain could.
function loopy(n)
{
	if(n>0){
		if (n % 250000 == 0) ::print("n="+n+"\n");
		return loopy(n-1);
	}
	return "done"
}
print(loopy(1000000) + "\n");
