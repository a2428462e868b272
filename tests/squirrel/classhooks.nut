local seen = []
class Base {
	function _inherited(attributes) { seen.append("inherited " + (attributes ? attributes.tag : "none")) }
	function _newmember(key, value, attributes, isstatic) { seen.append("member " + key + (isstatic ? " static" : "")); this.rawnewmember(key, value, attributes, isstatic) }
}
class Child extends Base </ tag = "child" /> {
	x = 1
	static y = 2
	function f() { return x + y }
}
print(seen.reduce(@(p, c) p + ", " + c) + "\n")
print(Child().f() + "\n")
