-- Free roam: players spawn at the airport, "/car MODEL" brings a car, "/weather ID" changes the
-- weather, and the time of day is announced every few minutes. freeroam (JavaScript) and freeroam_squirrel are the same mode.

local spawn = Vec3(-1210.0, -140.0, 14.2)
local announceEveryMinutes = 3

-- A whole number from the text, or nil.
local function wholeNumber(text)
	local n = tonumber(text)
	if n == nil or n ~= math.floor(n) then
		return nil
	end
	return math.tointeger(n)
end

addEventHandler("OnPlayerJoined", function(event, client)
	spawnPlayer(client, spawn, 90.0)
	message(client.name .. " joined the server", COLOUR_LIME)
	messageClient("Welcome to free roam! /car MODEL for a car, /weather ID for the weather.", client, COLOUR_SKYBLUE)
end)

addEventHandler("OnPlayerQuit", function(event, client, reason)
	message(client.name .. " left the server", COLOUR_ORANGE)
end)

addCommandHandler("car", function(command, parameters, client)
	local model = 90
	if parameters ~= nil then
		model = wholeNumber(parameters)
	end
	if model == nil or model <= 0 then
		messageClient("Usage: /car MODEL", client, COLOUR_ORANGE)
		return
	end
	local player = client.player
	if player == nil then
		messageClient("Spawn first.", client, COLOUR_ORANGE)
		return
	end
	local position = player.position
	gta.createVehicle(model, Vec3(position.x + 4.0, position.y, position.z))
	messageClient("Here is your car (model " .. model .. ").", client, COLOUR_SKYBLUE)
end)

addCommandHandler("weather", function(command, parameters, client)
	local weather = parameters and wholeNumber(parameters)
	if weather == nil or weather < 0 or weather > 255 then
		messageClient("Usage: /weather ID", client, COLOUR_ORANGE)
		return
	end
	gta.weather = weather
	message(client.name .. " set the weather to " .. weather, COLOUR_SKYBLUE)
end)

setInterval(function()
	message(string.format("The time in the city is %02d:%02d", gta.time.hour, gta.time.minute), COLOUR_SKYBLUE)
end, announceEveryMinutes * 60 * 1000)

print("freeroam_lua: running in " .. thisResource.name .. " on " .. platform.name)
