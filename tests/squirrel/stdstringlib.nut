// The string library: format and printf, the string helpers and the regexp class, with the
// worked examples of its reference.
print(format("%s %d 0x%02X\n","this is a test :",123,10));
printf("%s %d 0x%02X\n","this is a test :",123,10);
print(format("[%5s|%-5s|%.2s]\n", "ab", "ab", "abcdef"))
print(format("%5.2f|%-4d|%e|%g|%o|%x|%c|%+d|100%%\n", 3.14159, 7, 1234.5, 0.5, 8, 255, 65, 5))

// Argument mistakes are refused with an error: each case and what it says.
local mistakes = [
	[@() format("%d"), "not enough parameters for the given format string"],
	[@() format("%s and %s", "one"), "not enough parameters for the given format string"],
	[@() format("%d", "x"), "integer expected for the specified format"],
	[@() format("%x", null), "integer expected for the specified format"],
	[@() format("%c", "A"), "integer expected for the specified format"],
	[@() format("%f", "1.5"), "float expected for the specified format"],
	[@() format("%e", [1]), "float expected for the specified format"],
	[@() format("%s", 1), "string expected for the specified format"],
	[@() format("%s", 1.5), "string expected for the specified format"],
	[@() format("%s", null), "string expected for the specified format"],
	[@() format("%s", {}), "string expected for the specified format"],
	[@() format("%*d", 5, 1), "invalid format '*'"],
	[@() format("%q", 1), "invalid format 'q'"],
	[@() printf("%d %d\n", 1), "not enough parameters for the given format string"],
	[@() printf("%s\n", 2), "string expected for the specified format"],
]
foreach (i, m in mistakes) {
	try {
		local text = m[0]()
		print(i + ": no error: " + text + "\n")
	} catch (e) {
		if (e != m[1])
			print(i + ": wrong error: " + e + "\n")
	}
}
// The format string itself must be a string.
try { format(1) } catch (e) { print("format(1) refused\n") }
try { format() } catch (e) { print("format() refused\n") }
// tostring() gives %s its string.
print(format("%s %s %s\n", (1).tostring(), (1.5).tostring(), null + ""))

print(endswith("hello.nut", ".nut") + " " + endswith("hello", "x") + " " + startswith("hello", "he") + " " + startswith("hello", "lo") + "\n")
print(escape("a\"b\n") + "\n")
local a = split("1.2-3;;4/5",".-/;");
print(a.len() + ": " + a.reduce(@(x, y) x + "," + y) + "\n")
local b = split("1.2-3;;4/5",".-/;",true);
print(b.len() + ": " + b.reduce(@(x, y) x + "," + y) + "\n")
print("[" + strip("  both  ") + "][" + lstrip("  left  ") + "][" + rstrip("  right  ") + "]\n")

local ex = regexp(@"(\d+) ([a-zA-Z]+)(\p)");
local string = "stuff 123 Test;";
local res = ex.capture(string);
foreach(i,val in res)
{
	print(format("match number[%02d] %s\n",
			i,string.slice(val.begin,val.end)));
}
print(regexp("^[a-z]+$").match("abc") + " " + regexp("^[a-z]+$").match("ab1") + "\n")
local ex2 = regexp("[a-zA-Z]+");
local string2 = "123 Test;";
local res2 = ex2.search(string2);
print(string2.slice(res2.begin,res2.end)); print("\n")
print(regexp("z").search("abc") + " " + regexp("b").search("abcb", 2).begin + "\n")
