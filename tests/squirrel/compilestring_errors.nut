// compilestring that cannot compile throws its own error, whatever failed before it: never the
// message or the value of an earlier error (another script's, in a machine scripts share).
function caught(f) {
	try { f(); } catch (e) return e;
	return "no error";
}
print(caught(function() { compilestring("local x = ;"); }) + "\n");
// An earlier error of a host function, caught.
print(caught(function() { ({ a = 1 }).rawget("earlier-secret"); }) + "\n");
print(caught(function() { compilestring("local x = ;", "second"); }) + "\n");
// An earlier error that threw a value, caught by pcall's caller.
local thrown = caught(function() { (function() { throw { secret = 42 }; }).pcall(this); });
print(typeof thrown + " " + thrown.secret + "\n");
local e = caught(function() { compilestring("(", "third"); });
print(typeof e + " " + e + "\n");
// A compile error as the value a failing call leaves for the next one.
print(caught(function() { compilestring.pcall(this, "}", "fourth"); }) + "\n");
print(caught(function() { ({}).rawget("after"); }) + "\n");
