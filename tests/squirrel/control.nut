local a = [10, 20, 30]
foreach (i, v in a) print(i + "=" + v + " ")
print("\n")
local t = { x = 1, y = 2 }
t.z <- 3
foreach (k, v in t) print(k + ":" + v + " ")
print("\n")
foreach (c in "ab") print(c + " ")
print("\n")
function classify(n) {
	switch (n) {
	case 1: return "one"
	case 2:
	case 3: return "two or three"
	default: return "many"
	}
}
print(classify(1) + ", " + classify(3) + ", " + classify(9) + "\n")
local out = ""
switch ("b") { case "a": out += "a"; case "b": out += "b"; case "c": out += "c"; break; case "d": out += "d" }
print(out + "\n")
try { throw "oops" } catch (e) { print("caught " + e + "\n") }
try { local q = null; q.x } catch (e) { print("caught " + e + "\n") }
function thrower() { throw { code = 7 } }
try { thrower() } catch (e) { print("code " + e.code + "\n") }
function defaults(a, b = 10, c = 100) { return a + b + c }
print(defaults(1) + " " + defaults(1, 2) + " " + defaults(1, 2, 3) + "\n")
local src = { p = 1 }
local cp = clone src
cp.p = 2
print(src.p + " " + cp.p + "\n")
for (local i = 0; i < 5; i++) { if (i == 1) continue; if (i == 3) break; print(i + " ") }
print("\n")
local n = 0
foreach (v in [1,2,3,4]) { try { if (v == 2) continue; if (v == 4) break; n += v } catch (e) {} }
print("n " + n + "\n")
