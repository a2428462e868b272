local i = 5
local j = i++
print(i + " " + j + "\n")
i++
local k = [i++, i++]
print(i + " " + k[0] + k[1] + "\n")
for (local x = 0; x < 3; x++) print(x)
print("\n")
i = 5
print(i++)
print(" " + i + "\n")
i++
print(i + "\n")
