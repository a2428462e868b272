// foreach over a class gives its members; attributes of the class and of each member are read
// and changed with getattributes and setattributes.
class Foo </ test = "I'm a class level attribute" />{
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
}

foreach(member,val in Foo)
{
	::print(member+"\n");
	local attr;
	if((attr = Foo.getattributes(member)) != null) {
		local names = []
		foreach(i,v in attr)
			names.append(i)
		names.sort()
		foreach (i in names)
		{
			::print("\t"+i+" = "+(typeof attr[i])+"\n");
		}
	}
	else {
		::print("\t<no attributes>\n")
	}
}
print(Foo.getattributes(null).test + "\n")
print(Foo.getattributes("testy").second[2] + "\n")

// Every kind of member is iterated with its value: methods, fields' defaults, statics.
class Shape {
	name = "shape"
	sides = 0
	static kind = "2d"
	function area() { return 0 }
}
local seen = {}
local count = 0
foreach (k, v in Shape) { seen[k] <- v; count++ }
print(count + " " + seen.name + " " + seen.sides + " " + seen.kind + " " + typeof seen.area + "\n")
local s = Shape()
s.name = "changed"
// The class keeps the defaults.
foreach (k, v in Shape) if (k == "name") print(v + "\n")
// A member without attributes gives null; setattributes gives back the previous value.
print(Shape.getattributes("area") + "\n")
local old = Shape.setattributes("area", { doc = "zero" })
print(old + " " + Shape.getattributes("area").doc + "\n")
old = Shape.setattributes("area", "plain")
print(old.doc + " " + Shape.getattributes("area") + "\n")
old = Shape.setattributes(null, { version = 2 })
print(old + " " + Shape.getattributes(null).version + "\n")
// newmember takes attributes too (a static: fields cannot be added once instantiated).
Shape.newmember("extra", 5, { hidden = true }, true)
print(Shape.getattributes("extra").hidden + " " + Shape.extra + "\n")
// A missing member is an error.
try { Shape.getattributes("nothing") } catch (e) { print("error\n") }
// Derived classes are iterated with the members they inherit.
class Square extends Shape { </ unit = "cm" /> side = 1 }
local names = []
foreach (k, v in Square) names.append(k)
names.sort()
print(names.reduce(@(a, b) a + "," + b) + "\n")
print(Square.getattributes("side").unit + "\n")
