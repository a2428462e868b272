// Free roam: players spawn at the airport, "/car MODEL" brings a car for $100, "/weather ID" changes the
// weather, and the time of day is announced every few minutes. freeroam (JavaScript) and
// freeroam_lua are the same mode. Each player's money and last position are kept in players.db
// (SQLite) in this folder.

local spawn = Vec3(-1210.0, -140.0, 14.2);
local announceEveryMinutes = 3;
local wholeNumberPattern = regexp(@"^\s*[+-]?\d+\s*$");

// A whole number from the text, or null.
function wholeNumber(text) {
	if (text == null || !wholeNumberPattern.match(text))
		return null;
	return strip(text).tointeger();
}

local players = db.open("sqlite:players.db");
players.exec("CREATE TABLE IF NOT EXISTS players (name TEXT PRIMARY KEY, money INTEGER NOT NULL, x REAL, y REAL, z REAL)", null);

// The player's place, written over the row; new players start with 500.
function savePlayer(client) {
	local player = client.player;
	if (player == null)
		return;
	local p = player.position;
	players.exec("INSERT INTO players (name, money, x, y, z) VALUES (?, 500, ?, ?, ?) " +
		"ON CONFLICT(name) DO UPDATE SET x = excluded.x, y = excluded.y, z = excluded.z", [client.name, p.x, p.y, p.z]);
}

addEventHandler("OnPlayerJoined", function(event, client) {
	message(client.name + " joined the server", COLOUR_LIME);
	messageClient("Welcome to free roam! /car MODEL for a car, /weather ID for the weather.", client, COLOUR_SKYBLUE);
	players.query("SELECT money, x, y, z FROM players WHERE name = ?", [client.name], function(result, error) {
		local row = (result != null && result.rows.len() > 0) ? result.rows[0] : null;
		local saved = (row != null && row.x != null) ? Vec3(row.x, row.y, row.z) : spawn;
		if (row == null)
			players.exec("INSERT OR IGNORE INTO players (name, money) VALUES (?, 500)", [client.name]);
		spawnPlayer(client, saved, 90.0);
		messageClient("You have $" + (row != null ? row.money : 500) + ".", client, COLOUR_SKYBLUE);
	});
});

addEventHandler("OnPlayerQuit", function(event, client, reason) {
	savePlayer(client);
	message(client.name + " left the server", COLOUR_ORANGE);
});

// A write a minute for each player.
setInterval(function() {
	foreach (client in getClients())
		savePlayer(client);
}, 60 * 1000);

addCommandHandler("car", function(command, parameters, client) {
	local model = parameters == null ? 90 : wholeNumber(parameters);
	if (model == null || model <= 0) {
		messageClient("Usage: /car MODEL", client, COLOUR_ORANGE);
		return;
	}
	local player = client.player;
	if (player == null) {
		messageClient("Spawn first.", client, COLOUR_ORANGE);
		return;
	}
	local position = player.position;
	// A car costs $100, paid in the database before it comes.
	players.exec("UPDATE players SET money = money - 100 WHERE name = ? AND money >= 100", [client.name], function(result, error) {
		if (result == null || result.affectedRows == 0) {
			messageClient("A car costs $100.", client, COLOUR_ORANGE);
			return;
		}
		gta.createVehicle(model, Vec3(position.x + 4.0, position.y, position.z));
		messageClient("Here is your car (model " + model + ").", client, COLOUR_SKYBLUE);
	});
});

addCommandHandler("weather", function(command, parameters, client) {
	local weather = wholeNumber(parameters);
	if (weather == null || weather < 0 || weather > 255) {
		messageClient("Usage: /weather ID", client, COLOUR_ORANGE);
		return;
	}
	gta.weather = weather;
	message(client.name + " set the weather to " + weather, COLOUR_SKYBLUE);
});

setInterval(function() {
	message(format("The time in the city is %02d:%02d", gta.time.hour, gta.time.minute), COLOUR_SKYBLUE);
}, announceEveryMinutes * 60 * 1000);

print("freeroam_squirrel: running in " + thisResource.name + " on " + platform.name);
