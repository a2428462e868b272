// Execution context: an identifier is a local, else a slot of this, else a slot of the closure's root.
foo <- "root foo"
function testy(arg)
{
	local a=10;
	print(a + "\n");
	return arg;
}
print(testy("arg") + "\n")
function show() { return foo }
print(show() + "\n")
print(show.call({ foo = "this foo" }) + "\n")
function local_first() { local foo = "local foo"; return foo }
print(local_first.call({ foo = "this foo" }) + "\n")
// :: skips this and reads the root.
function testy2(arg)
{
	local a=10;
	return arg+::foo;
}
print(testy2.call({ foo = "ignored" }, "arg+") + "\n")
print(this.foo + " " + this["foo"] + " " + (this == getroottable()) + "\n")
// Assigning to a bare name sets this.foo when this has it, else the root's foo.
function test() {
	foo = 10;
}
local env = { foo = 1 }
test.call(env)
print(env.foo + " " + foo + "\n")
test.call({})
print(foo + "\n")
// The root belongs to the closure from its creation and can be replaced with setroot.
function readroot() { return ::bar }
local other = { bar = "other bar" }
readroot.setroot(other)
print(readroot() + " " + (readroot.getroot() == other) + " " + ("bar" in getroottable()) + "\n")
// A closure made while another root table is active keeps that root (weakly: the local holds it).
local newroot = { bar = "new root bar", print = print }
local saved = setroottable(newroot)
local made = function() { return ::bar }
setroottable(saved)
print(made() + "\n")
try { show.setroot(null); print("null root taken\n") } catch (e) { print("root must be a table\n") }
// this is the implicit environment the caller passes.
local obj = { name = "obj", who = function() { return this.name } }
print(obj.who() + " " + obj.who.call({ name = "other" }) + "\n")
