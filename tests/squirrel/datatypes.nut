// Values and data types: the literal forms of each basic type and what typeof names them.
local a = 123 //decimal
local b = 0x0012 //hexadecimal
local c = 075 //octal
local d = 'w' //char code
print(a + " " + b + " " + c + " " + d + "\n")
local f1 = 1.0
local f2 = 0.234
print(typeof f1 + " " + f2 + " " + (f1 + 1) + "\n")
// Escape sequences, each shown by its character code.
local escapes = "\t\a\b\n\r\v\f\\\"\'\0\x41\u0042"
local codes = ""
foreach (ch in escapes)
	codes += ch + " "
print(escapes.len() + ": " + codes + "\n")
// \0 does not end the string.
local zero = "a\0b"
print(zero.len() + " " + zero[2] + "\n")
local s = "I'm a wonderful string\n"
local x = @"I'm a verbatim string\n"
print(s.len() + " " + x.len() + " " + (x == "I'm a verbatim string\\n") + "\n")
local multiline = @"
    this is a multiline string
    it will ""embed"" all the new line
    characters
"
print(multiline)
print(multiline.len() + " " + multiline.find("\"embed\"") + "\n")
// A string cannot be changed in place; changing means making a new one.
local str = "abc"
try { str[0] = 'x'; print("changed\n") } catch (e) { print("strings are immutable\n") }
local changed = str.toupper()
print(str + " " + changed + "\n")
local n = null
local yes = true;
print(n + " " + yes + " " + false + "\n")
local t = {}
local test =
{
	a = 10
	b = function(a) { return a + 1; }
}
print(test.a + " " + test.b(1) + " " + t.len() + "\n")
local arr = ["I'm", "an", "array"]
local nb = [null]
nb[0] = arr[2];
print(nb[0] + "\n")
// Class instances: members cannot be added, their values can change.
class Pair { first = 1; second = 2 }
local p = Pair()
p.first = "one"
try { p.third <- 3; print("added\n") } catch (e) { print("no new members on instances\n") }
print(p.first + " " + p.second + "\n")
// The class can gain members until it is instantiated.
class Open { }
Open.extra <- "added to class"
print(Open().extra + "\n")
try { Pair.late <- 1; print("added late\n") } catch (e) { print("class is closed after an instance\n") }
function gen() { yield 1 }
local th = ::newthread(function() {})
local names = [123, 1.5, "s", null, {}, [], print, @() 0, gen(), Pair, p, true, th, test.weakref()]
local out = []
foreach (v in names)
	out.append(typeof v)
print(out.reduce(@(acc, name) acc + " " + name) + "\n")
// The array holds a weak reference but hands out the table; a local keeps the reference itself.
local weak = test.weakref()
print(typeof weak + "\n")
