// Works with whatever a client's network event carries: sums, compares and converts it, keeps it
// as client and element data, reads that back and sends it all back to the client.

function weigh(value, depth) {
	if (depth > 3 || value == null)
		return 0;
	switch (typeof value) {
	case "integer":
		return value * 3 - 1 + abs(value) / 2 + value % 7 + value.tofloat() / 3.0;
	case "float":
		return value * 3.0 - 1 + fabs(value) / 2 + floor(value) + (value != value ? 1 : 0) + (value < -1e30 ? 1 : 0) + value.tointeger() % 7;
	case "string":
		return value.len() + (value < "m" ? 1 : 0) + value.toupper().len();
	case "bool":
		return value ? 1 : 0;
	case "array":
	case "table": {
		local total = 0;
		foreach (item in value)
			total += weigh(item, depth + 1);
		return total;
	}
	}
	return value.tostring().len();
}

function use(client, ...) {
	local total = 0;
	foreach (value in vargv)
		total += weigh(value, 0);
	client.setData("total", total);
	client.setData("values", vargv);
	local back = client.getData("values");
	client.setData("same", back != null && back.len() == vargv.len() && (vargv.len() == 0 || back[0] == vargv[0]), false);
	local player = client.player;
	if (player != null) {
		player.setData("first", vargv.len() ? vargv[0] : total, true);
		player.setData("total", (player.getData("total") == null ? 0 : player.getData("total")) + total, true);
		player.setData("positive", player.getData("total") > 0, true);
		player.removeData("first");
	}
	triggerNetworkEvent("echo", client, total, total.tostring());
}

addNetworkHandler("ping", use);
addNetworkHandler("Hit", use);
addNetworkHandler("data", use);
