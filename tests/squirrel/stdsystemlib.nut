// The system library: clock, time, date, getenv, and files through remove, rename and system.
local c0 = clock()
local spin = 0
for (local i = 0; i < 200000; i++) spin += i
print(typeof c0 + " " + (c0 >= 0) + " " + (clock() >= c0) + "\n")
local now = time()
print(typeof now + " " + (now > 1700000000) + "\n")
function showdate(d) {
	local out = ""
	foreach (field in ["sec", "min", "hour", "day", "month", "year", "wday", "yday"])
		out += field + "=" + d[field] + " "
	print(out + "\n")
}
// 1 January 1970 was a Thursday; day 59 of 1970 is 1 March, a Sunday.
showdate(date(0, 'u'))
showdate(date(59 * 86400 + 3661, 'u'))
showdate(date(951782400 + 12 * 3600 + 34 * 60 + 56, 'u'))
// Local time by default, the current time when none is given.
local l1 = date(now), l2 = date(now, 'l')
print((l1.hour == l2.hour && l1.day == l2.day && l1.min == l2.min) + "\n")
local current = date()
print((current.year >= 2024) + " " + (current.month >= 0 && current.month <= 11) + " " + (current.wday >= 0 && current.wday <= 6) + " " + (current.yday >= 0 && current.yday <= 365) + "\n")
print(typeof getenv("PATH") + "\n")

function write(name, text) {
	local f = file(TESTDIR + name, "wb")
	foreach (ch in text) f.writen(ch, 'b')
	f.close()
}
function exists(name) {
	try { file(TESTDIR + name, "rb").close(); return true } catch (e) { return false }
}
write("a.txt", "abc")
rename(TESTDIR + "a.txt", TESTDIR + "b.txt")
print(exists("a.txt") + " " + exists("b.txt") + "\n")
remove(TESTDIR + "b.txt")
print(exists("b.txt") + "\n")
try { remove(TESTDIR + "b.txt"); print("removed twice\n") } catch (e) { print("nothing to remove\n") }
try { rename(TESTDIR + "none.txt", TESTDIR + "other.txt"); print("renamed nothing\n") } catch (e) { print("nothing to rename\n") }
system("echo made > " + TESTDIR + "sys.txt")
local made = file(TESTDIR + "sys.txt", "rb")
print(made.len() + " " + made.readn('b').tochar() + "\n")
made.close()
