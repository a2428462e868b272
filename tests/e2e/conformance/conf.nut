// The conformance scenario in Squirrel; conf.js and conf.lua do the same, line for line.
local lang = "sq";
function out(text) { print("conf[" + lang + "] " + text + "\n") }
function f2(x) { return format("%.2f", x) }
function show(x) { return x == null ? "null" : x.tostring() }

local v = gta.createVehicle(90, Vec3(1, 2, 3));
out("created " + v.modelIndex + " at " + f2(v.position.x) + " " + f2(v.position.y) + " " + f2(v.position.z));
v.setData("score", 42);
v.setData("name", "blue");
v.setData("spot", Vec3(9, 8, 7));
out("data " + v.getData("score") + " " + v.getData("name") + " " + show(v.getData("missing")) + " " + f2(v.getData("spot").z));
v.removeData("score");
out("removed " + show(v.getData("score")));
// A table is stored as a map and comes back as one; json writes its keys in order.
v.setData("info", {name = "blue", seats = [1, 2], deep = {on = true, ratio = 0.5}});
local info = v.getData("info");
out("map " + info.name + " " + info.seats[1] + " " + info.deep.ratio + " " + json.encode(info));
out("json " + json.encode(json.decode("{\"b\":[1,2.5,\"x\\ny\",true],\"a\":-5000000000}")));
try { json.decode("[1,"); } catch (e) { out("json error " + e); }
destroyElement(v);

addEvent("OnConf" + lang, 1);
addEventHandler("OnConf" + lang, function(event, value) { out("handler " + value); event.preventDefault() });
addEventHandler("OnConf" + lang, function(event, value) { out("second " + value + " " + event.isDefaultPrevented()) });
out("prevented " + triggerEvent("OnConf" + lang, null, 7));

local a = Vec3(1, 2, 2);
local b = Vec3(4, 6, 2);
out("vector " + f2(a.length) + " " + f2(a.distance(b)) + " " + f2(a.dotProduct(b)));
a.x = 3;
out("moved " + f2(a.x) + " " + f2(a.squaredLength));
// Vec2 and Vec3 reach their clone and toString through the reflection functions ("clone" is a
// keyword of the language, so it is indexed by name).
local c = reflection["clone"](a);
c.x = 8;
out("reflected " + reflection.tostring(a) + " | " + reflection.tostring(Vec2(1.5, 2)) + " | " + f2(c.x) + " " + f2(a.x) + " " + f2(reflection["clone"](Vec2(4, 5)).y));
local m = Matrix4x4();
m.setTranslate(Vec3(5, 6, 7));
out("matrix " + f2(m.m41) + " " + f2(m.m42) + " " + f2(m.m43) + " " + f2(m.m44) + " " + f2(m.m11));

local w = createFile("conf.bin");
w.writeInt32(1234);
w.writeString("hi");
w.writeFloat(1.5);
w.close();
local r = openFile("conf.bin");
out("stream " + r.readInt32() + " " + r.readString() + " " + f2(r.readFloat()) + " " + r.length);
r.close();

addCommandHandler("conf" + lang, function(command, parameters, client) { out("command " + parameters + " " + show(client)) });
// Commands reach a running resource: the call waits for the timer.
setTimeout(function(value) {
	out("timer " + value);
	out("console " + consoleCommand("/conf" + lang + " hello world"));
	out("done");
}, 50, "late");
