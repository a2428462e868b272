// A float becomes text as C's printf("%g") shows the float value, wherever it becomes text.
local cases = [
	[0.1, "0.1"],
	[1.52, "1.52"],
	[1.5e10, "1.5e+10"],
	[PI, "3.14159"],
	[123456.7, "123457"],
	[0.00001, "1e-05"],
	[1.0, "1"],
	[-2.5, "-2.5"],
	[1e20, "1e+20"],
	[1.0 / 3, "0.333333"],
	[100000.0, "100000"],
	[1000000.0, "1e+06"],
	[0.0001, "0.0001"],
	[2.0 * 0.75, "1.5"],
	[-0.001, "-0.001"],
	[7.0, "7"],
]
foreach (i, c in cases) {
	local f = c[0], want = c[1]
	local viaTostring = f.tostring()
	local viaConcat = "" + f
	local viaConcatRight = f + ""
	local viaBuiltin = ::format("%s", f.tostring())
	if (viaTostring != want || viaConcat != want || viaConcatRight != want || viaBuiltin != want)
		print("case " + i + " wrong: " + viaTostring + " " + viaConcat + " " + viaConcatRight + "\n")
}
// print shows the same text.
print(0.1); print("\n")
print(1.5e10); print("\n")
print(0.00001); print("\n")
// In a table's keys, array contents and a thrown value's text.
local t = {}
t[0.5] <- 1
foreach (k, v in t) print(k + "\n")
try { throw 2.25 } catch (e) { print("caught " + e + "\n") }
print(format("%d items at %s\n", 3, (0.75).tostring()))
