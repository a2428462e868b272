-- Free roam: players spawn at the airport, "/car MODEL" brings a car for $100, "/weather ID" changes the
-- weather, and the time of day is announced every few minutes. Each player's money and last
-- position are kept in players.db (SQLite) in this folder. freeroam (JavaScript) and freeroam_squirrel are the same mode.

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

local players = db.open("sqlite:players.db")
players:exec("CREATE TABLE IF NOT EXISTS players (name TEXT PRIMARY KEY, money INTEGER NOT NULL, x REAL, y REAL, z REAL)", nil)

-- The player's place, written over the row; new players start with 500.
local function savePlayer(client)
	local player = client.player
	if player == nil then
		return
	end
	local p = player.position
	players:exec("INSERT INTO players (name, money, x, y, z) VALUES (?, 500, ?, ?, ?) " ..
		"ON CONFLICT(name) DO UPDATE SET x = excluded.x, y = excluded.y, z = excluded.z", {client.name, p.x, p.y, p.z})
end

addEventHandler("OnPlayerJoined", function(event, client)
	message(client.name .. " joined the server", COLOUR_LIME)
	messageClient("Welcome to free roam! /car MODEL for a car, /weather ID for the weather.", client, COLOUR_SKYBLUE)
	players:query("SELECT money, x, y, z FROM players WHERE name = ?", {client.name}, function(result, err)
		local row = result and result.rows[1]
		local saved = (row and row.x) and Vec3(row.x, row.y, row.z) or spawn
		if row == nil then
			players:exec("INSERT OR IGNORE INTO players (name, money) VALUES (?, 500)", {client.name})
		end
		spawnPlayer(client, saved, 90.0)
		messageClient("You have $" .. (row and row.money or 500) .. ".", client, COLOUR_SKYBLUE)
	end)
end)

addEventHandler("OnPlayerQuit", function(event, client, reason)
	savePlayer(client)
	message(client.name .. " left the server", COLOUR_ORANGE)
end)

-- A write a minute for each player.
setInterval(function()
	for _, client in ipairs(getClients()) do
		savePlayer(client)
	end
end, 60 * 1000)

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
	-- A car costs $100, paid in the database before it comes.
	players:exec("UPDATE players SET money = money - 100 WHERE name = ? AND money >= 100", {client.name}, function(result, err)
		if result == nil or result.affectedRows == 0 then
			messageClient("A car costs $100.", client, COLOUR_ORANGE)
			return
		end
		gta.createVehicle(model, Vec3(position.x + 4.0, position.y, position.z))
		messageClient("Here is your car (model " .. model .. ").", client, COLOUR_SKYBLUE)
	end)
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
