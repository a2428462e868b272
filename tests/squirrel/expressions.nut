// Expressions: assignment and new slot, the operators and their precedence, table and array
// constructors, clone.
a <- 10
print(a + "\n")
a <- 20
a = a + 1
print(a + "\n")
local t = {}
try { t.missing = 1; print("assigned\n") } catch (e) { print("= needs the slot\n") }
t.missing <- 1
t.missing = 2
print(t.missing + "\n")

// ?: evaluates only the chosen branch.
local calls = ""
function mark(s) { calls += s; return s }
print((true ? mark("1") : mark("2")) + (null ? mark("3") : mark("4")) + " " + calls + "\n")
// A ?: whose false branch is a comparison, as the condition of an if and of a loop.
local one = 1
if (one ? true : one < 0) print("true branch taken\n"); else print("false branch taken\n")
while (one ? false : one < 5) { print("loop ran\n"); break }

// Arithmetic: an integer with a float gives a float.
local ops = [[7, 2], [7.0, 2], [7, 2.0], [-7, 2]]
foreach (p in ops) {
	local x = p[0], y = p[1]
	print((x + y) + " " + (x - y) + " " + (x * y) + " " + (x / y) + " " + (x % y) + " " + typeof (x / y) + "\n")
}
local n = 5
n += 2; print(n + " ")
n -= 1; print(n + " ")
n *= 3; print(n + " ")
n /= 4; print(n + " ")
n %= 3; print(n + " ")
n++; print(n + " ")
n--; print(n + "\n")
local pre = 1, post = 1
print((++pre) + " " + (post++) + " " + pre + " " + post + "\n")
// + with a string converts the other operand; tables and instances use _tostring.
class Named { function _tostring() { return "Named!" } }
local withts = { _tostring = @() "table!" }
local delegated = {}.setdelegate(withts)
print("s" + 1 + " " + (1 + "s") + " " + ("f" + 1.5) + " " + ("n" + null) + " " + ("b" + true) + " " + ("i" + Named()) + " " + ("t" + delegated) + "\n")

// Relational and three-way compare.
print((1 < 2) + " " + (2 <= 2) + " " + (3 > 4) + " " + (3 >= 4) + " " + (1 == 1.0) + " " + (1 != 2) + " " + ("a" < "b") + "\n")
print(((1 <=> 2) < 0) + " " + (2 <=> 2) + " " + ((3 <=> 2) > 0) + " " + (("abc" <=> "abd") < 0) + "\n")

// && and || give one of their operands; ! turns null into a true value and the rest into a false one.
print((null && 1) + " " + (1 && 2) + " " + (null || 3) + " " + (4 || 5) + "\n")
print(((!null) ? "not null" : "null") + " " + ((!4) ? "not 4" : "4") + "\n")
local evaluated = false
local short = null && (evaluated = true)
local short2 = 1 || (evaluated = true)
print(evaluated + "\n")

// in, instanceof, typeof.
local tt =
{
	foo="I'm foo",
	[123]="I'm not foo"
}
if("foo" in tt) print("yep\n");
if(123 in tt) print("123 too\n");
if(!("bar" in tt)) print("no bar\n");
class Base {}
class Derived extends Base {}
local d = Derived()
print((d instanceof Derived) + " " + (d instanceof Base) + " " + (Base() instanceof Derived) + "\n")
local ta={},b="squirrel"
print(typeof ta); //will print "table"
print(typeof b); //will print "string"
print("\n")

// The comma operator gives its right expression.
local j=0,k=0;
for(local i=0; i<10; i++ , j++)
{
	k = i + j;
}
print(j + " " + k + "\n")
local ca, ck;
ca = (ck=1,ck+2); //a becomes 3
print(ca + " " + ck + "\n")

// Bitwise operators work on integers only.
print((12 & 10) + " " + (12 | 10) + " " + (12 ^ 10) + " " + (~12) + " " + (1 << 4) + " " + (-16 >> 2) + " " + (-1 >>> 60) + " " + (16 >>> 2) + "\n")
foreach (bad in [1.5, "1", null, true]) {
	try { local r = bad & 1; print("accepted " + typeof bad + "\n") } catch (e) { print("refused " + typeof bad + "\n") }
}
try { local r = ~1.0; print("~ accepted a float\n") } catch (e) { print("~ refused a float\n") }

// Precedence, highest to lowest.
print((1 + 2 * 3) + " " + (-2 * 3) + " " + (1 << 2 + 1) + " " + (6 & 3 ^ 1) + " " + (~0 + 1) + " " + (typeof 1 + 2) + "\n")
print((1 < 2 == true) + " " + (10 - 2 - 3) + " " + (64 / 4 / 2) + " " + (2 * 3 % 4) + " " + (2 + 3 << 1) + "\n")

// Table constructors.
local e = {} //create an empty table
local s1 = {
	slot1 = "I'm the slot value"
}
local s2=
{
	[1]="I'm the value"
}
local table=
{
	a=10,
	b="string",
	[10]={},
	function bau(a,b)
	{
		return a+b;
	}
}
local nocomma = { x = 1 y = 2
	z = 3 }
print(e.len() + " " + s1.slot1 + " " + s2[1] + " " + table.a + " " + table.b + " " + typeof table[10] + " " + table.bau(2, 3) + " " + (nocomma.x + nocomma.y + nocomma.z) + "\n")
local json = {
	"id": 1,
	"name": "Foo",
	"price": 123,
	"tags": ["Bar","Eek"]
}
local plain = {
	id = 1,
	name = "Foo",
	price = 123,
	tags = ["Bar","Eek"]
}
foreach (key in ["id", "name", "price"])
	print(key + "=" + json[key] + (json[key] == plain[key] ? " " : "! "))
print(json.tags[1] + " " + json.len() + "\n")

// clone: a shallow copy that shares the delegate; _cloned runs on the copy; an instance's
// constructor does not run again.
local shared = [1, 2]
local parent = { p = "parent" }
local orig = { list = shared, v = 1 }.setdelegate(parent)
local copy = clone orig
copy.v = 2
copy.list.append(3)
print(orig.v + " " + copy.v + " " + orig.list.len() + " " + (copy.getdelegate() == parent) + " " + copy.p + "\n")
local arr = [1, [2]]
local arrcopy = clone arr
arrcopy[0] = 10
arrcopy[1].append(3)
print(arr[0] + " " + arr[1].len() + " " + arrcopy[0] + "\n")
local built = 0
class Counted {
	id = 0
	constructor() { built++; id = built }
	function _cloned(original) { id = original.id * 100 }
}
local c1 = Counted()
local c2 = clone c1
print(built + " " + c1.id + " " + c2.id + "\n")

// Array constructors.
local ar = []
ar = [1,"string!",[],{}]
print(ar.len() + " " + ar[1] + "\n")
