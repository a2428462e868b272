// Works with whatever a client's network event carries: sums, compares and converts it, keeps it
// as client and element data, reads that back and sends it all back to the client.
"use strict";

function weigh(value, depth) {
	if (depth > 3 || value === null || value === undefined)
		return 0;
	switch (typeof value) {
	case "number":
		return value * 3 - 1 + Math.abs(value) / 2 + (value | 0) + Math.floor(value) % 7 + (value < -1e300 ? 1 : 0) + (value !== value ? 1 : 0);
	case "string":
		return value.length + Number(value) + (value < "m" ? 1 : 0) + value.toUpperCase().charCodeAt(0);
	case "boolean":
		return value ? 1 : 0;
	case "object": {
		let total = 0;
		if (typeof value.x === "number")
			total += value.x + value.y * 2 + (value.z === undefined ? 0 : value.z);
		for (const key in value)
			total += weigh(value[key], depth + 1);
		return total;
	}
	default:
		return 0;
	}
}

function use(client, ...values) {
	const total = values.reduce((sum, value) => sum + weigh(value, 0), 0);
	client.setData("total", total);
	client.setData("values", values);
	const back = client.getData("values");
	client.setData("same", back !== null && back.length === values.length && (values.length === 0 || back[0] === values[0]), false);
	const player = client.player;
	if (player) {
		player.setData("first", values.length ? values[0] : total, true);
		player.setData("total", (player.getData("total") || 0) + total, true);
		player.setData("positive", player.getData("total") > 0, true);
		player.removeData("first");
	}
	triggerNetworkEvent("echo", client, total, String(total), ...values);
}

addNetworkHandler("ping", use);
addNetworkHandler("Hit", use);
addNetworkHandler("data", use);

addEventHandler("OnPlayerJoined", function(event, client) {
	spawnPlayer(client, new Vec3(0.0, 0.0, 10.0), 0.0);
});
