// Classes as the classes reference describes them, with its examples.
class Foo {
	//constructor
	constructor(a)
	{
		testy = ["stuff",1,a];
	}
	//member function
	function PrintTesty()
	{
		foreach(i,val in testy)
		{
			::print("idx = "+i+" = "+val+" \n");
		}
	}
	//property
	testy = null;

}
Foo(3).PrintTesty()
Sugar <- class {
	constructor(a) { testy = a }
	function PrintTesty() { ::print("sugar " + testy + "\n") }
	testy = null;
}
Sugar("ok").PrintTesty()

//just 2 regular nested tables
FakeNamespace <- {
	Utils = {}
}

class FakeNamespace.Utils.SuperClass {
	constructor()
	{
		::print("FakeNamespace.Utils.SuperClass")
	}
	function DoSomething()
	{
		::print("DoSomething()")
	}
}

function FakeNamespace::Utils::SuperClass::DoSomethingElse()
{
	::print("FakeNamespace::Utils::SuperClass::DoSomethingElse()")
}

local testy = FakeNamespace.Utils.SuperClass();
testy.DoSomething();
testy.DoSomethingElse();
print("\n")

// Changes after the declaration, as a table takes them.
class Later { testy = null; constructor() {} }
//adds a new property
Later.stuff <- 10;
//modifies the default value of an existing property
Later.testy <- "I'm a string";
//adds a new method
function Later::DoSomething(a,b)
{
	return a+b;
}
local l = Later()
print(l.stuff + " " + l.testy + " " + l.DoSomething(1, 2) + "\n")
// After an instance exists: no new properties, but methods can be added or replaced.
try { Later.more <- 1; print("property added\n") } catch (e) { print("no new property\n") }
Later.DoSomething <- function(a, b) { return a * b }
Later.Another <- function() { return "another" }
print(l.DoSomething(3, 4) + " " + l.Another() + "\n")

// Statics are shared by all instances, and read-only.
class WithStatic {
	constructor()
	{
		//..stuff
	}
	name = "normal variable";
	//static variable
	static classname = "The class name is foo";
};
local s1 = WithStatic(), s2 = WithStatic()
print(s1.classname + " " + (s1.classname == s2.classname) + " " + WithStatic.classname + "\n")
try { s1.classname = "changed"; print("static changed\n") } catch (e) { print("static is read-only\n") }
s1.name = "own name"
print(s1.name + " " + s2.name + "\n")

// Attributes, and the manual's loop over every member's attributes.
class Attributed </ test = "I'm a class level attribute" />{
	</ test = "freakin attribute" /> //attributes of PrintTesty
	function PrintTesty()
	{
		foreach(i,val in testy)
		{
			::print("idx = "+i+" = "+val+" \n");
		}
	}
	</ flippy = 10 , second = [1,2,3] /> //attributes of testy
	testy = null;
	plain = 1;
}
foreach(member,val in Attributed)
{
	::print(member+"\n");
	local attr;
	if((attr = Attributed.getattributes(member)) != null) {
		local names = []
		foreach(i,v in attr)
			names.append("\t"+i+" = "+(typeof v)+"\n");
		names.sort()
		foreach (line in names) ::print(line)
	}
	else {
		::print("\t<no attributes>\n")
	}
}
print(Attributed.getattributes(null).test + "\n")
Attributed.setattributes("plain", { added = true })
print(Attributed.getattributes("plain").added + "\n")

// Instances start with the declared values themselves: containers are shared, not cloned.
class Shared {
	myarray = [1,2,3]
	mytable = {}
}
local sa = Shared();
local sb = Shared();
sa.myarray.append(4)
print(sb.myarray.len() + " " + (sa.mytable == sb.mytable) + "\n")
class Own {
	myarray = null
	mytable = null
	constructor()
	{
		myarray = [1,2,3]
		mytable = {}
	}
}
local oa = Own();
local ob = Own();
oa.myarray.append(4)
print(ob.myarray.len() + " " + (oa.mytable == ob.mytable) + "\n")

class Rect {
	constructor(w,h)
	{
		width = w;
		height = h;
	}
	x = 0;
	y = 0;
	width = null;
	height = null;
}
::Rect <- Rect
local rc = Rect(100,100);
print(rc.width + " " + rc.height + " " + rc.x + "\n")
try { Rect(1); print("one argument taken\n") } catch (e) { print("Rect needs 2 arguments\n") }
if(rc instanceof ::Rect) {
	::print("It's a rect");
}
else {
	::print("It isn't a rect");
}
print("\n")
print((1 instanceof Rect) + " " + ({} instanceof Rect) + " " + (rc.getclass() == Rect) + "\n")
// Properties are set like table slots; methods cannot be set on an instance; members stay.
class Methods { v = 1; function m() { return "m" } }
local mi = Methods()
mi.v = 2
try { mi.m = function() { return "replaced" }; print("method set: " + mi.m() + "\n") } catch (e) { print("methods cannot be set\n") }
try { delete mi.v; print("member removed\n") } catch (e) { print("members cannot be removed\n") }
print(mi.v + "\n")
// A constructor with varargs.
class Many { n = 0; constructor(...) { n = vargv.len() } }
print(Many().n + " " + Many(1, 2, 3).n + "\n")

// Inheritance.
class Base1 {
	function DoSomething() {
		::print("I'm the base");
	}
};
class SuperFoo extends Base1 {
	//overridden method
	function DoSomething() {
		//calls the base method
		base.DoSomething();
		::print(", I'm doing something\n");
	}
}
SuperFoo().DoSomething()
print((SuperFoo.getbase() == Base1) + " " + (Base1.getbase() == null) + "\n")

class BaseClass {
	constructor()
	{
		::print("Base constructor\n");
	}
}

class ChildClass extends BaseClass {
	constructor()
	{
		base.constructor();
		::print("Child constructor\n");
	}
}

local test = ChildClass();
// Members are copied from the base when the derived class is declared.
class Parent { inherited = "from parent"; function who() { return "parent" } }
class Kid extends Parent { function who() { return "kid" } }
Parent.who <- function() { return "parent changed" }
print(Kid().inherited + " " + Kid().who() + " " + Parent().who() + "\n")

class Foo2 {
	function DoSomething() {
		::print("I'm the base");
	}
	function DoIt()
	{
		DoSomething();
	}
};

class SuperFoo2 extends Foo2 {
	//overridden method
	function DoSomething() {
		::print("I'm the derived");

	}
	function DoIt() {
		base.DoIt();
	}
}

//creates a new instance of SuperFoo
local inst = SuperFoo2();

//prints "I'm the derived"
inst.DoIt();
print("\n")

class Vector3 {
	constructor(...)
	{
		if(vargv.len() >= 3) {
			x = vargv[0];
			y = vargv[1];
			z = vargv[2];
		}
	}
	function _add(other)
	{
		return ::Vector3(x+other.x,y+other.y,z+other.z);
	}

	x = 0;
	y = 0;
	z = 0;
}
::Vector3 <- Vector3

local v0 = Vector3(1,2,3)
local v1 = Vector3(11,12,13)
local v2 = v0 + v1;
::print(v2.x+","+v2.y+","+v2.z+"\n");
local vz = Vector3()
print(vz.x + "," + vz.y + "," + vz.z + "\n")
// Classes are values.
local classes = [Rect, Vector3]
function build(cls, a, b) { return cls(a, b) }
print(typeof classes[0] + " " + build(classes[0], 5, 6).height + "\n")
