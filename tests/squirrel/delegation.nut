// Delegation: a table looks up a missing key in its delegate; the method runs with the child as this.
Entity <- {
}

function Entity::DoStuff()
{
	::print(_name);
}

local newentity = {
	_name="I'm the new entity"
}
newentity.setdelegate(Entity)

newentity.DoStuff(); //prints "I'm the new entity"
print("\n")
local thedelegate = newentity.getdelegate();
print((thedelegate == Entity) + " " + (Entity.getdelegate() == null) + "\n")
// The child's own slot hides the delegate's; in and rawin differ on delegated keys.
Entity.kind <- "entity"
print(newentity.kind + " " + ("kind" in newentity) + " " + newentity.rawin("kind") + "\n")
newentity.kind <- "own"
print(newentity.kind + " " + Entity.kind + "\n")
// Delegates chain: a missing key goes on to the delegate's delegate.
local parent = { greet = function() { return "hello from " + _name } }
Entity.setdelegate(parent)
print(newentity.greet() + "\n")
// rawget reads the own slot; a key in no table of the chain is an error.
print(newentity.rawget("_name") + "\n")
try { newentity.nowhere; print("found nowhere\n") } catch (e) { print("nowhere is missing\n") }
// Removing the delegate with null.
newentity.setdelegate(null)
print((newentity.getdelegate() == null) + " " + ("greet" in newentity) + "\n")
