// Tables: keys of any type but null, new slots with <-, deletion with delete.
local a = {}
try { a.newslot = 1234; print("assigned a missing slot\n") } catch (e) { print("= cannot make a slot\n") }
a.newslot <- 1234;
a[1] <- "I'm the value of the new slot";
print(a.newslot + " " + a[1] + " " + a.len() + "\n")
// <- on an existing slot just assigns.
a.newslot <- 1
print(a.newslot + " " + a.len() + "\n")
// Keys of every type but null.
local f = function() {}
local k = {}
a[1.5] <- "float key"
a[true] <- "bool key"
a[f] <- "function key"
a[k] <- "table key"
a["1"] <- "string one"
print(a[1.5] + " " + a[true] + " " + a[f] + " " + a[k] + " " + a["1"] + " " + a[1] + "\n")
try { a[null] <- 1; print("null key taken\n") } catch (e) { print("null is no key\n") }
// Values of any type, null included: a slot holding null exists.
a.nothing <- null
print(("nothing" in a) + " " + a.nothing + "\n")
// The root table holds the globals.
g <- "global"
print(getroottable().g + " " + ("g" in getroottable()) + "\n")

// delete gives the deleted slot's value.
ex <- {
	test1=1234
	deleteme="now"
}
delete ex.test1
print(delete ex.deleteme); //this will print the string "now"
print(" " + ex.len() + "\n")
local d = { x = 1, [2] = "two" }
print((delete d[2]) + " " + d.len() + " " + (2 in d) + "\n")
try { delete d.missing; print("deleted a missing slot\n") } catch (e) { print("no slot to delete\n") }
