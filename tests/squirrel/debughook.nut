local lines = []
setdebughook(function(type, src, line, name) { lines.append(line) })
local a = 1
local b = 2
setdebughook(null)
print(lines.reduce(@(p, c) p + "," + c) + "\n")
