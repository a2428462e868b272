function loopy(n, acc) {
	if (n > 0)
		return loopy(n - 1, acc + 1)
	return acc
}
print(loopy(100000, 0) + "\n")
function counts(n, acc) { return n == 0 ? acc : counts(n - 1, acc + 1) }
print(counts(300000, 0) + "\n")
function even(n) { if (n == 0) return true; return odd(n - 1) }
function odd(n) { if (n == 0) return false; return even(n - 1) }
print(even(50001) + " " + odd(50001) + "\n")
function guarded(n) { try { return thrower(n) } catch (e) { return "caught " + e } }
function thrower(n) { throw "boom" + n }
print(guarded(3) + "\n")
local obj = { k = 5, get = function(x) { return this.k + x } }
function via(o) { return o.get(1) }
print(via(obj) + "\n")
function defaults(a, b = 7) { return a + b }
function tail() { return defaults(1) }
print(tail() + "\n")
