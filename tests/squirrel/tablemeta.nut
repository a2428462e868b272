// A table's delegate answers, through _get and _set, for keys neither the table nor the chain holds.
local store = { hidden = 1 }
local proxy = {}
proxy.setdelegate({
	function _get(key) { if (store.rawin(key)) return store[key] * 10; throw null }
	function _set(key, value) { if (store.rawin(key)) { store[key] = value; return } throw null }
})
print(proxy.hidden + "\n")
proxy.hidden = 7
print(store.hidden + " " + proxy.hidden + "\n")
try { print(proxy.missing) } catch (e) { print("get: " + e + "\n") }
try { proxy.missing = 1 } catch (e) { print("set: " + e + "\n") }
proxy.own <- 3
print(proxy.own + " " + proxy.len() + " " + ("hidden" in proxy) + "\n")
local failing = {}
failing.setdelegate({ function _get(key) { throw "broken " + key } })
try { print(failing.x) } catch (e) { print(e + "\n") }
