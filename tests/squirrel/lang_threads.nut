// Threads as the threads reference describes them: states, what suspend and wakeup hand each
// other, suspending from nested calls, and the state machine kept going by tail calls.
function coroutine_test(a,b)
{
	::print(a+" "+b+"\n");
	local ret = ::suspend("suspend 1");
	::print("the coroutine says "+ret+"\n");
	ret = ::suspend("suspend 2");
	::print("the coroutine says "+ret+"\n");
	ret = ::suspend("suspend 3");
	::print("the coroutine says "+ret+"\n");
	return "I'm done"
}

local coro = ::newthread(coroutine_test);
::print(coro.getstatus() + "\n")

local susparam = coro.call("test","coroutine"); //starts the coroutine

local i = 1;
do
{
	::print("suspend passed ("+susparam+")\n")
	susparam = coro.wakeup("ciao "+i);
	++i;
}while(coro.getstatus()=="suspended")

::print("return passed ("+susparam+")\n")
::print(coro.getstatus() + "\n")

// Without a value, suspend makes wakeup's caller get null and wakeup makes suspend return null.
local seen = []
local quiet = ::newthread(function() { seen.append(::suspend()); seen.append(::suspend("x")); return "end" })
local first = quiet.call()
local second = quiet.wakeup()
local third = quiet.wakeup()
print(first + " " + second + " " + third + " " + seen[0] + " " + seen.len() + "\n")
// Inside, the thread is running.
local selfstatus = null
local me = null
me = ::newthread(function() { selfstatus = me.getstatus() })
me.call()
print(selfstatus + " " + me.getstatus() + "\n")
// A thread suspends from inside nested script calls, with its own stack.
function depth3() { return ::suspend("deep") + 1 }
function depth2() { return depth3() * 10 }
local nested = ::newthread(function(start) { return depth2() + start })
print(nested.call(5) + " " + nested.getstatus() + "\n")
print(nested.wakeup(1) + " " + nested.getstatus() + "\n")
// An unhandled error ends the thread and reaches the one that woke it.
local failing = ::newthread(function() { ::suspend(0); throw "failure" })
failing.call()
try { failing.wakeup(); print("no error\n") } catch (e) { print("caught " + e + "\n") }
print(failing.getstatus() + "\n")
// wakeupthrow throws into the thread at its suspend.
local catcher = ::newthread(function() {
	try { ::suspend("waiting") } catch (e) { return "thread caught " + e }
	return "nothing thrown"
})
catcher.call()
print(catcher.wakeupthrow("boom") + "\n")
print(typeof coro + " " + coro.tostring().slice(0, 9) + "\n")

function state1()
{
	::suspend("state1");
	return state2(); //tail call
}

function state2()
{
	::suspend("state2");
	return state3(); //tail call
}

function state3()
{
	::suspend("state3");
	return state1(); //tail call
}

local statethread = ::newthread(state1)

::print(statethread.call()+"\n");

for(local i = 0; i < 10000; i++) {
	local state = statethread.wakeup()
	if (i < 4 || i >= 9998)
		::print(state+"\n");
}
