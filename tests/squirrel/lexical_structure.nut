// Lexical structure: identifiers, keywords, literals and comments.
local foo = 1, Foo = 2, fOo = 3, _under_1 = 4, __ = 5
print(foo + " " + Foo + " " + fOo + " " + _under_1 + " " + __ + "\n")
// Keywords cannot name variables.
foreach (word in ["base", "break", "case", "catch", "class", "clone", "continue", "const", "default", "delete", "else", "enum",
	"extends", "for", "foreach", "function", "if", "in", "local", "null", "resume", "return", "switch", "this", "throw", "try",
	"typeof", "while", "yield", "constructor", "instanceof", "true", "false", "static", "__LINE__", "__FILE__", "rawcall"]) {
	try { compilestring("local " + word + " = 1"); print(word + " allowed\n") } catch (e) { }
}
print("keywords refused\n")
// __LINE__ and __FILE__ give where they are written.
print(__LINE__ + " " + __FILE__ + "\n")
// Numbers.
print(34 + " " + 0xFF00A120 + " " + 0753 + " " + 'a' + " " + 1.52 + " " + 1.e2 + " " + 1.e-2 + " " + 1.5e+3 + "\n")
print(typeof 34 + " " + typeof 0xFF + " " + typeof 0753 + " " + typeof 'a' + " " + typeof 1.52 + " " + typeof 1.e2 + "\n")
print(0x7FFFFFFF + " " + 0xa + " " + 0XB + " " + 00 + " " + 0 + "\n")
print("I'm a string" + "|" + @"I'm a verbatim string" + "|" + @" I'm a
multiline verbatim string" + "|\n")
/*
this is
a multiline comment.
this lines will be ignored by the compiler
*/
//this is a single line comment. this line will be ignored by the compiler
# this is also a single line comment.
print(1 /* inline */ + /* another
one across lines */ 2 + "\n") // trailing
local x = 5 # hash comment after code
print(x + "\n")
// Operators as tokens, with and without spaces.
local y = 10
y+=2;y-=1;y*=2;y/=11;y%=3
print(y + " " + (3<=>4) + " " + (8>>>1) + " " + (8>>1) + " " + (1<<3) + "\n")
// A backslash right before the line break carries a single-line comment onto the next line.
local cont = "before"
// this comment goes on \
cont = "changed by the second line"
print(cont + "\n")
