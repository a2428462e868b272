function geny(n) {
	for (local i = 1; i <= n; i += 1)
		yield i;
	return null;
}
local gtor = geny(4)
local x
while (x = resume gtor) print(x + " ")
print("\n")
foreach (i, v in geny(3)) print(i + ":" + v + " ")
print("\n")
function fibs() { local a = 0, b = 1; while (true) { yield a; local t = a + b; a = b; b = t } }
local f = fibs()
local out = []
for (local k = 0; k < 10; k++) out.append(resume f)
print(out.reduce(@(p, c) p + "," + c) + "\n")
print(typeof f + "\n")
function guarded() { try { yield 1; throw "inside" } catch (e) { yield "caught " + e } }
foreach (v in guarded()) print(v + " ")
print("\n")
local g = geny(1)
resume g; resume g
try { resume g } catch (e) { print(e + "\n") }
function failing() { yield 1; local z = null; z.q }
local h = failing()
resume h
try { resume h } catch (e) { print("failed: " + e + "\n") }
try { resume h } catch (e) { print(e + "\n") }
