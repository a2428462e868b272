local s = "ab"
try { for (local i = 0; i < 40; i++) s += s } catch (e) { print(e + "\n") }
local a = [1]
try { for (local i = 0; i < 40; i++) a.extend(a) } catch (e) { print(e + " " + a.len() + "\n") }
