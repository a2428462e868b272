function coroutine_test(a, b) {
	::print(a + " " + b + "\n");
	local ret = ::suspend("suspend 1");
	::print("the coroutine says " + ret + "\n");
	ret = ::suspend("suspend 2");
	::print("the coroutine says " + ret + "\n");
	ret = ::suspend("suspend 3");
	::print("the coroutine says " + ret + "\n");
	return "I'm done"
}
local coro = ::newthread(coroutine_test);
local susparam = coro.call("test", "coroutine");
local i = 1;
do {
	::print("suspend passed (" + susparam + ")\n")
	susparam = coro.wakeup("ciao " + i);
	++i;
} while (coro.getstatus() == "suspended")
::print("return passed (" + susparam + ")\n")
function state1() { ::suspend("state1"); return state2(); }
function state2() { ::suspend("state2"); return state3(); }
function state3() { ::suspend("state3"); return state1(); }
local statethread = ::newthread(state1)
local last = statethread.call()
for (local n = 0; n < 10000; n++) last = statethread.wakeup()
print(last + " " + statethread.getstatus() + "\n")
try { suspend(1) } catch (e) { print(e + "\n") }
local nested = newthread(function() { [1].map(function(v) { return suspend(v) }) })
try { nested.call() } catch (e) { print(e + "\n") }
print(nested.getstatus() + "\n")
local failing = newthread(function() { suspend(1); throw "inside thread" })
failing.call()
try { failing.wakeup() } catch (e) { print("thread failed: " + e + "\n") }
print(failing.getstatus() + " " + typeof failing + "\n")
local abandoned = newthread(function() { local big = array(1000, "x"); suspend(big.len()) })
print(abandoned.call() + "\n")
abandoned = null
function gen() { yield 1; yield 2 }
local t2 = newthread(function() { foreach (v in gen()) suspend(v); return "end" })
print(t2.call() + " " + t2.wakeup() + " " + t2.wakeup() + "\n")
