-- Works with whatever a client's network event carries: sums, compares and converts it, keeps it
-- as client and element data, reads that back and sends it all back to the client.

local function weigh(value, depth)
	if depth > 3 or value == nil then
		return 0
	end
	local kind = type(value)
	if kind == "number" then
		local total = value * 3 - 1 + math.abs(value) / 2 + math.floor(value) + (math.tointeger(value) or 0) % 7
		if value ~= value then
			total = total + 1
		end
		if value < -1e300 then
			total = total + 1
		end
		return total
	elseif kind == "string" then
		return #value + (tonumber(value) or 0) + (value < "m" and 1 or 0) + #string.upper(value)
	elseif kind == "boolean" then
		return value and 1 or 0
	elseif kind == "table" then
		local total = 0
		for _, item in pairs(value) do
			total = total + weigh(item, depth + 1)
		end
		return total
	end
	return #tostring(value)
end

local function use(client, ...)
	local values = {...}
	local total = 0
	for i = 1, select("#", ...) do
		total = total + weigh(values[i], 0)
	end
	client:setData("total", total)
	client:setData("values", values)
	local back = client:getData("values")
	client:setData("same", back ~= nil and #back == #values and back[1] == values[1], false)
	local player = client.player
	if player ~= nil then
		player:setData("first", values[1] or total, true)
		player:setData("total", (player:getData("total") or 0) + total, true)
		player:setData("positive", player:getData("total") > 0, true)
		player:removeData("first")
	end
	triggerNetworkEvent("echo", client, total, tostring(total), ...)
end

addNetworkHandler("ping", use)
addNetworkHandler("Hit", use)
addNetworkHandler("data", use)
