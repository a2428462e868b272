// Constants and enumerations: compile-time values kept in the const table.
const foobar = 100;
const floatbar = 1.2;
const stringbar = "I'm a constant string";
local x = foobar * 2;
print(x + " " + floatbar + " " + stringbar + "\n")
// A constant shadows a global of the same name; :: still reaches the global.
::foobar <- "global foobar"
print(foobar + " " + ::foobar + "\n")
// Declared inside a function, a constant is global from there on.
function declares() {
	const INSIDE = "inside"
	return INSIDE
}
print(declares() + " " + INSIDE + "\n")
// A constant cannot be changed, and only a literal can be its value.
foreach (code in ["foobar = 1", "foobar++", "const computed = 1 + 2", "local v = 2; const fromlocal = v", "const t = {}"]) {
	try { compilestring(code)(); print("accepted: " + code + "\n") } catch (e) { print("refused: " + code + "\n") }
}

enum Stuff {
	first, //this will be 0
	second, //this will be 1
	third //this will be 2
}
print(Stuff.first + " " + Stuff.second + " " + Stuff.third + "\n")
enum Other {
	first = 10
	second = "string"
	third = 1.2
}
print(Other.first + " " + Other.second + " " + Other.third + "\n")
local y = Stuff.first * 2;
print(y + "\n")
::Stuff <- "global Stuff"
print(Stuff.second + " " + ::Stuff + "\n")
try { compilestring("Stuff.first = 5")(); print("enum member changed\n") } catch (e) { print("enum member fixed\n") }

// The const table holds them, and changing it at run time affects code compiled later.
local ct = getconsttable()
print(ct.foobar + " " + typeof ct.Stuff + " " + ct.Stuff.third + "\n")
getconsttable()["something"] <- 10
getconsttable()["somethingelse"] <- { a = "10", c = "20", d = "200"};
print(compilestring("return something + 1")() + " " + compilestring("return somethingelse.c")() + "\n")
delete getconsttable()["something"]
delete getconsttable()["somethingelse"]
::something <- "global again"
print(compilestring("return something")() + " " + ("somethingelse" in getconsttable()) + "\n")
// Any value can be put there by hand.
getconsttable().maker <- function() { return "made" }
print(compilestring("return maker()")() + "\n")
