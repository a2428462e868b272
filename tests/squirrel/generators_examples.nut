// The generators reference: resume, yield, foreach over a generator, death by return or error.
function geny(n)
{
	for(local i=1;i<=n;i+=1)
		yield i;
	return null;
}

local gtor=geny(10);
local x;
while(x=resume gtor) print(x+"\n");

// Calling a generator function runs nothing until it is resumed.
function noisy() { print("started\n"); yield "a"; print("after a\n"); yield "b"; return "ignored" }
local g = noisy()
print("made " + g.getstatus() + "\n")
foreach (i, v in g) print(i + " " + v + "\n")
print(g.getstatus() + "\n")
// A dead generator cannot be resumed.
try { resume g } catch (e) { print("resume dead: error\n") }
// An unhandled error kills the generator.
function failing() { yield 1; throw "broken"; yield 2 }
local f = failing()
print((resume f) + "\n")
try { resume f } catch (e) { print("caught " + e + " " + f.getstatus() + "\n") }
// yield without a value gives null; the value of the return is not iterated.
function plain() { yield; yield 5; return 6 }
local seen = []
foreach (v in plain()) seen.append(v)
print(seen.len() + " " + seen[0] + " " + seen[1] + "\n")
