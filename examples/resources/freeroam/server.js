// Free roam: players spawn at the airport, "/car MODEL" brings a car for $100, "/weather ID" changes the
// weather, and the time of day is announced every few minutes. Each player's money and last
// position are kept in players.db (SQLite) in this folder. freeroam_lua and freeroam_squirrel are the same mode in Lua and Squirrel.
"use strict";

const spawn = new Vec3(-1210.0, -140.0, 14.2);
const announceEveryMinutes = 3;

/** @param {number} n */
function pad(n) {
	return (n < 10 ? "0" : "") + n;
}

const players = db.open("sqlite:players.db");
players.exec("CREATE TABLE IF NOT EXISTS players (name TEXT PRIMARY KEY, money INTEGER NOT NULL, x REAL, y REAL, z REAL)", null);

// The player's place, written over the row; new players start with 500.
/** @param {Client} client */
function savePlayer(client) {
	const player = client.player;
	if (!player)
		return;
	const p = player.position;
	players.exec("INSERT INTO players (name, money, x, y, z) VALUES (?, 500, ?, ?, ?) " +
		"ON CONFLICT(name) DO UPDATE SET x = excluded.x, y = excluded.y, z = excluded.z", [client.name, p.x, p.y, p.z]);
}

addEventHandler("OnPlayerJoined", function(event, client) {
	message(client.name + " joined the server", COLOUR_LIME);
	messageClient("Welcome to free roam! /car MODEL for a car, /weather ID for the weather.", client, COLOUR_SKYBLUE);
	players.query("SELECT money, x, y, z FROM players WHERE name = ?", [client.name], function(result, error) {
		const row = result && result.rows.length ? result.rows[0] : null;
		const saved = row && row.x !== null ? new Vec3(row.x, row.y, row.z) : spawn;
		if (!row)
			players.exec("INSERT OR IGNORE INTO players (name, money) VALUES (?, 500)", [client.name]);
		spawnPlayer(client, saved, 90.0);
		messageClient("You have $" + (row ? row.money : 500) + ".", client, COLOUR_SKYBLUE);
	});
});

addEventHandler("OnPlayerQuit", function(event, client, reason) {
	savePlayer(client);
	message(client.name + " left the server", COLOUR_ORANGE);
});

// A write a minute for each player.
setInterval(function() {
	getClients().forEach(savePlayer);
}, 60 * 1000);

addCommandHandler("car", function(command, parameters, client) {
	const model = parameters ? Number(parameters) : 90;
	if (!Number.isInteger(model) || model <= 0) {
		messageClient("Usage: /car MODEL", client, COLOUR_ORANGE);
		return;
	}
	const player = client.player;
	if (!player) {
		messageClient("Spawn first.", client, COLOUR_ORANGE);
		return;
	}
	const position = player.position;
	// A car costs $100, paid in the database before it comes.
	players.exec("UPDATE players SET money = money - 100 WHERE name = ? AND money >= 100", [client.name], function(result, error) {
		if (result === null || result.affectedRows === 0) {
			messageClient("A car costs $100.", client, COLOUR_ORANGE);
			return;
		}
		gta.createVehicle(model, new Vec3(position.x + 4.0, position.y, position.z));
		messageClient("Here is your car (model " + model + ").", client, COLOUR_SKYBLUE);
	});
});

addCommandHandler("weather", function(command, parameters, client) {
	const weather = Number(parameters);
	if (!parameters || !Number.isInteger(weather) || weather < 0 || weather > 255) {
		messageClient("Usage: /weather ID", client, COLOUR_ORANGE);
		return;
	}
	gta.weather = weather;
	message(client.name + " set the weather to " + weather, COLOUR_SKYBLUE);
});

setInterval(function() {
	message("The time in the city is " + pad(gta.time.hour) + ":" + pad(gta.time.minute), COLOUR_SKYBLUE);
}, announceEveryMinutes * 60 * 1000);

console.log("freeroam: running in " + thisResource.name + " on " + platform.name);
