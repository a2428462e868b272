local env = { bonus = 10 }
function test[env](a, b = 2) { return this.bonus + a + b }
print(test(1) + " " + test.call({ bonus = 99 }, 1, 1) + "\n")
// The closure holds its environment weakly, so a local keeps it.
local five = { k = 5 }
local f = function[five](x) { return k * x }
print(f(3) + "\n")
local function g[env](n) { return bonus - n }
print(g(4) + "\n")
