// Tables whose first keys are 0, 1, 2...: slots keep the order they were made in, whatever
// is looked up, deleted, cloned or added after them.
function show(t) {
  local parts = []
  foreach (k, v in t) parts.append(k + "=" + v)
  print(parts.len() + ": " + (parts.len() ? parts.reduce(@(a, b) a + " " + b) : "") + "\n")
}
local t = {}
for (local i = 0; i < 5; i++) t[i] <- i * 10
show(t)
t[2] = 22
t.name <- "x"
t[5] <- 50
t[-1] <- "minus"
show(t)
print(t[3] + " " + (4 in t) + " " + (7 in t) + " " + t.len() + "\n")
local c = clone t
delete t[1]
show(t)
show(c)
print(t.keys().len() + " " + c.values()[1] + "\n")
try { print(t[1]) } catch (e) { print("gone: " + e + "\n") }
t[1] <- "back"
show(t)
local u = {}
u[1] <- "one"
u[0] <- "zero"
show(u)
local s = { a = 1 }
s[0] <- "after a"
show(s)
local big = {}
for (local i = 0; i < 1000; i++) big[i] <- i
local sum = 0
foreach (k, v in big) sum += k - v
delete big[999]
print(big.len() + " " + sum + " " + big[998] + "\n")
big.clear()
print(big.len() + "\n")
// A named field read by one instruction from tables whose slots move between reads.
function getc(t) { return t.c }
local named = { a = 1, b = 2, c = 3 }
local line = getc(named) + " "
delete named.a
line += getc(named) + " "
named.a <- 9
named.rawdelete("c")
named.c <- 4
line += getc(named) + " " + getc({ c = 7 }) + " " + getc({ x = 0, c = 8 })
print(line + "\n")
try { getc({ a = 1 }) } catch (e) { print(e + "\n") }
