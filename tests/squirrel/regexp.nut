local ex = regexp(@"(\d+) ([a-zA-Z]+)(\p)");
local string = "stuff 123 Test;";
local res = ex.capture(string);
foreach (i, val in res)
	print(format("match number[%02d] %s\n", i, string.slice(val.begin, val.end)));
local ex2 = regexp("[a-zA-Z]+");
local s2 = "123 Test;";
local r2 = ex2.search(s2);
print(s2.slice(r2.begin, r2.end) + "\n");
print(regexp("^a(b|c)*d$").match("abcbd") + " " + regexp("^a(b|c)*d$").match("abxd") + " " + regexp("cat|dog").search("hotdog").begin + "\n")
print(regexp(@"x{2,3}").search("axxxxb").end + " " + regexp(@"\bis\b").search("this is").begin + " " + regexp("[^0-9]+").search("12ab3").end + "\n")
print(regexp("(?:ab)+").match("ababab") + " " + regexp("a.c").match("abc") + " " + regexp("colou?r").match("color") + " " + regexp("(a)(b)?").subexpcount() + "\n")
print(regexp("z").search("abc") + " " + regexp("q").capture("abc") + " " + regexp("b").search("abcb", 2).begin + "\n")
foreach (bad in ["(ab", "a)", "[ab", "*a", "a{3,1}", "\\"]) try { regexp(bad) } catch (e) { print(bad + ": " + e + "\n") }
try { regexp("(a*)*b").match("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa") } catch (e) { print(e + "\n") }
