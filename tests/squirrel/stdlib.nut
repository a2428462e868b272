// The math, string and system libraries.
print(format("%s %d 0x%02X %5.2f|%-4s|%c %%\n", "this is a test :", 123, 10, 3.14159, "ab", 65))
print(format("%e %g %o %+d", 12345.678, 0.0001, 8, 5) + "\n")
printf("%03d-%x\n", 7, 255)
print(strip("  both  ") + "|" + lstrip("  left  ") + "|" + rstrip("  right  ") + "|\n")
local parts = split("1.2-3;;4/5", ".-/;")
print(parts.len() + " " + split("1.2-3;;4/5", ".-/;", true).len() + " " + parts[3] + "|\n")
print(escape("a\"b\n\t\x01") + " " + startswith("squirrel", "squ") + " " + endswith("squirrel", "rel") + " " + endswith("a", "abc") + "\n")
print(sqrt(16) + " " + abs(-5) + " " + abs(-2.5) + " " + floor(2.7) + " " + ceil(2.1) + " " + pow(2, 10) + " " + fabs(-1.5) + "\n")
print((PI > 3.14 && PI < 3.15) + " " + (RAND_MAX > 0) + " " + atan2(1, 1) + "\n")
srand(42)
local first = rand()
srand(42)
print((first == rand()) + " " + (rand() <= RAND_MAX) + "\n")
print((time() > 1600000000) + " " + (date().year >= 2024) + " " + typeof clock() + "\n")
// Floats with no integer value format as 0, as tointeger gives it.
print(format("%d %d %i", 1e30, -1e30, 2.9) + "\n")
try { format("%d", "x") } catch (e) { print(e + "\n") }
try { format("%d %d", 1) } catch (e) { print(e + "\n") }
try { format("%q", 1) } catch (e) { print(e + "\n") }
try { format("%99999d", 1) } catch (e) { print(e + "\n") }
