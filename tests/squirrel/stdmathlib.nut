// The math library: each function with C runtime results, the constants, and the argument types.
function show(name, v) { print(name + " " + typeof v + " " + v + "\n") }
show("abs", abs(-5))
show("abs", abs(-2.5))
show("abs", abs(7))
show("fabs", fabs(-2.5))
show("fabs", fabs(3))
show("ceil", ceil(2.1))
show("ceil", ceil(-2.9))
show("ceil", ceil(4))
show("floor", floor(2.7))
show("floor", floor(-2.1))
show("floor", floor(4))
show("sqrt", sqrt(16))
show("sqrt", sqrt(2))
show("pow", pow(2, 10))
show("pow", pow(2, 0.5))
show("pow", pow(9, -1))
show("exp", exp(0))
show("exp", exp(1))
show("log", log(1))
show("log", log(exp(2)))
show("log10", log10(1000))
show("sin", sin(0))
show("sin", sin(PI / 2))
show("cos", cos(0))
show("cos", cos(PI))
show("tan", tan(PI / 4))
show("asin", asin(1))
show("acos", acos(1))
show("atan", atan(1))
// atan2(x, y) is the arctangent of x/y, in the quadrant the signs give.
show("atan2", atan2(1, 1))
show("atan2", atan2(1, -1))
show("atan2", atan2(-1, 0))
show("PI", PI)
print((PI == 3.14159265358979 || (PI > 3.141592 && PI < 3.141593)) + "\n")
// rand gives integers from 0 to RAND_MAX, and srand with the same number gives the same ones again.
print(typeof RAND_MAX + " " + (RAND_MAX >= 32767) + "\n")
srand(1234)
local series = []
local inrange = true
for (local i = 0; i < 100; i++) {
	local r = rand()
	if (typeof r != "integer" || r < 0 || r > RAND_MAX)
		inrange = false
	series.append(r)
}
srand(1234)
local same = true
foreach (r in series)
	if (rand() != r)
		same = false
print(inrange + " " + same + "\n")
// Numbers only.
foreach (call in [@() sqrt("4"), @() abs(null), @() pow(2), @() floor({})]) {
	try { call(); print("accepted\n") } catch (e) { print("refused\n") }
}
