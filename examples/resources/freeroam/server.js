// Free roam: players spawn at the airport, a few cars wait there, and /car brings another.
"use strict";

const spawn = new Vec3(-1210.0, -140.0, 14.2);

addEventHandler("OnPlayerJoined", function(event, client) {
	spawnPlayer(client, spawn, 90.0);
	messageClient("Welcome to free roam, " + client.name + "! Type /car for a car.", client, COLOUR_SKYBLUE);
});

addCommandHandler("car", function(command, parameters, client) {
	const player = client.player;
	if (!player) {
		messageClient("Spawn first.", client, COLOUR_ORANGE);
		return;
	}
	const model = parameters ? Number(parameters) : 90;
	const position = player.position;
	gta.createVehicle(model, new Vec3(position.x + 4.0, position.y, position.z));
});

console.log("freeroam: running in " + thisResource.name + " on " + platform.name);
