local a = 1 + 2 * 3
print(a + "\n")
function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2) }
print("fib " + fib(20) + "\n")
local t = { x = 1, y = "two", [3] = 4.5 }
t.z <- [1, 2, 3]
print(t.x + " " + t.y + " " + t[3] + " " + t.z.len() + "\n")
local sum = 0
for (local i = 0; i < 10; i++) sum += i
print("sum " + sum + "\n")
local function counter() { local n = 0; return function() { n++; return n } }
local c = counter()
c(); c()
print("counter " + c() + "\n")
local arr = []
while (arr.len() < 3) arr.append(arr.len() * 10)
print(arr[2] + "\n")
print(typeof arr + " " + typeof 1.5 + "\n")
enum Color { red, green = 5, blue }
const K = 42
print(Color.blue + K + "\n")
local s = 0; do { s += 2 } while (s < 7)
print(s + "\n")
print((1 < 2 ? "yes" : "no") + "\n")
print((null || "fallback") + "\n")
local lam = @(a, b) a * b
print(lam(6, 7) + "\n")
print(-9223372036854775807 - 1 + "\n")
print(7 / 2 + " " + 7.0 / 2 + " " + 7 % 3 + "\n")
