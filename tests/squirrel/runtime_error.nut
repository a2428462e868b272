local t = {}
print("before\n")
local x = t.missing
print("never\n")
