// A deliberate mistake tsc must catch: a model number where the client goes.
spawnPlayer(90, new Vec3(0, 0, 0), 90.0);
