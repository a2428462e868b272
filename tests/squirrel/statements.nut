// Statements: separators, blocks, truth, if/while/do/switch/for/foreach, break and continue,
// return, locals and their scope, function and class declarations, try/catch/throw, const
// and enum, expression statements.
local s = 1; local t = 2
local u = 3
{ local inner = s + t + u; print(inner + "\n") }
if (s) { print("no separator before }\n") }

// null, 0 and 0.0 are false; anything else is true.
foreach (v in [null, 0, 0.0, false, 1, -1, 0.5, "", "0", [], {}, true]) {
	if (v) print("T") else print("F")
}
print("\n")

local a = 5, b = 3
if(a>b)
	a=b;
else
	b=a;
print(a + " " + b + "\n")
function ten(a, b)
{
	if(a==10)
	{
		b=a+b;
		return b;
	}
	return "not ten"
}
print(ten(10, 1) + " " + ten(1, 1) + "\n")
if (false) print("wrong\n") else if (null) print("wrong\n") else print("last else\n")

function testy(n)
{
	local a=0;
	while(a<n) a+=1;
	local top = a
	while(1)
	{
		if(a<0) break;
		a-=1;
	}
	return top + " " + a
}
print(testy(4) + "\n")
// do/while runs the body once even when the condition is false at first.
local da=0;
do
{
	print(da+"\n");
	da+=1;
} while(da>100)

// switch: the first matching case; default otherwise; break leaves; without break the
// next case's statements run too.
function sw(x) {
	local out = ""
	switch (x) {
		case 1: out += "one "
		case 2: out += "two "; break
		case "s": out += "string "; break
		case 1: out += "second one "; break
		case x > 100 ? x : -1: out += "computed "; break
		default: out += "default "
	}
	return out
}
print(sw(1) + "|" + sw(2) + "|" + sw("s") + "|" + sw(500) + "|" + sw(7) + "|\n")
local hits = 0
switch (3) { case 1: hits = 1 }
print(hits + "\n")
// case and default end the statement before them, as do's while does.
foreach (x in [1, 2, 3]) { switch (x) { case 1: hits += 1 case 2: hits += 10; break; default: hits += 100 } }
local once = 0
do once++ while (once < 3)
print(hits + " " + once + "\n")

for(local a=0;a<3;a+=1)
	print(a+"\n");
glob <- null
for(glob=0;glob<3;glob+=1){
	print(glob+"\n");
}
print("glob " + glob + "\n")
local spins = 0
for(;;){
	if (++spins == 5) break
}
print(spins + "\n")

local fa=[10,23,33]
foreach(idx,val in fa)
	print("index="+idx+" value="+val+"\n");
foreach(val in fa)
	print("value="+val+"\n");
local keys = []
foreach (k, v in { x = 1 }) keys.append(k + "=" + v)
foreach (i, ch in "hi") keys.append(i + ":" + ch)
class Fields { one = 1 }
foreach (k, v in Fields) keys.append(k + "=" + v)
print(keys.reduce(@(p, c) p + " " + c) + "\n")
function gen() { yield "a"; yield "b"; return "c" }
foreach (i, v in gen()) print(i + ":" + v + " ")
print("\n")

// break and continue in every loop.
local out = ""
for (local i = 0; i < 10; i++) { if (i % 2) continue; if (i > 6) break; out += i }
local w = 0
while (true) { w++; if (w < 3) continue; break }
local dw = 0
do { dw++; if (dw == 2) continue; if (dw == 4) break } while (dw < 10)
foreach (v in [1, 2, 3, 4]) { if (v == 2) continue; if (v == 4) break; out += "v" + v }
print(out + " " + w + " " + dw + "\n")

// return without a value gives null; a generator's return makes it dead.
function nothing() { return }
function falls() { }
print(nothing() + " " + falls() + "\n")
local g = gen()
resume g; resume g
print(resume g)
print(" " + g.getstatus() + "\n")

// A local exists from its declaration to the end of its block.
local scoped = "outer"
{
	local scoped = "inner"
	print(scoped + " ")
}
print(scoped + "\n")
for (local i = 100; i < 101; i++) print(i + " ")
try { print(i); print(" leaked\n") } catch (e) { print("for's local is gone\n") }

// function declarations with ::
Outer <- { Inner = {} }
function Outer::Inner::deep(x) { return "deep " + x }
function Outer::shallow() { return "shallow" }
print(Outer.Inner.deep(1) + " " + Outer.shallow() + "\n")

// class declarations: name by derefexp, members as id = exp, [exp] = exp, functions, constructor.
local holder = {}
holder.cls <- null
class holder.cls {
	name = "inner class";
	["computed" + 1] = 42
	constructor(n) { name = n }
	function get() { return name }
}
class Sub extends holder.cls { function get() { return "sub " + base.get() } }
print(holder.cls("made").get() + " " + holder.cls("x").computed1 + " " + Sub("y").get() + "\n")

// try/catch and throw of any value.
foreach (thrown in [1, "text", null, [1, 2], { k = "v" }]) {
	try { throw thrown } catch (e) { print(typeof e + " ") }
}
print("\n")
try { local x = null; x.field } catch (err) { print("runtime error caught: " + typeof err + "\n") }
function thrower() { throw "from a function" }
try { thrower() } catch (e) { print(e + "\n") }
try { try { throw "inner" } catch (e) { throw e + " rethrown" } } catch (e) { print(e + "\n") }

const LIMIT = 10
const NAME = "limit"
const RATIO = 0.5
enum Level { low = 1, mid = 5.5, high = "H" }
print(LIMIT + " " + NAME + " " + RATIO + " " + Level.low + " " + Level.mid + " " + Level.high + "\n")

// Expression statements: the value is discarded.
1 + 2
"just a string"
local called = 0
function sideeffect() { called++ }
sideeffect()
[1, 2].len()
print(called + "\n")
