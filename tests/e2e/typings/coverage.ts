// Uses every class of the generated declarations once, the way a game mode would; tsc checks it
// with --strict against astrel.d.ts.
const home: Vec3 = new Vec3(-1210.0, -140.0, 14.2);
const flat: Vec2 = new Vec2(1, 2).interpolate(new Vec2(3, 4), 0.5);
const far: number = home.distance(new Vec3(0, 0, 0)) + flat.x;
const turn: Matrix4x4 = new Matrix4x4();
turn.setRotateZ(Math.PI / 2);
const moved: Vec3 = turn.transformCoordinate(home);

addEventHandler("OnPlayerJoined", (event: Event, client: Client) => {
	const player: gta.Player = spawnPlayer(client, moved, 90.0);
	const ped: gta.Ped = player;
	const physical: gta.Physical = ped;
	const entity: gta.Entity = physical;
	const element: Element = entity;
	const flags: NetObjectFlags = element.netFlags;
	flags.onAllDimensions = true;
	element.setData("joined", platform.ticks, true);
	const vehicle: gta.Vehicle = gta.createVehicle(90, player.position);
	vehicle.fix();
	const driver: gta.Ped | null = vehicle.getOccupant(0);
	const objects: gta.Object[] = getObjects();
	const buildings: gta.Building[] = getBuildings();
	const trains: gta.Train[] = getTrains();
	const pickup: gta.Pickup = gta.createPickup(1240, home, 2);
	const blip: gta.Blip = gta.createBlipAttachedTo(player, 0);
	const marker: gta.Marker = gta.createSphere(home, 3.0);
	messageClient(`${far} ${driver} ${objects.length} ${buildings.length} ${trains.length} ${pickup.id} ${blip.id} ${marker.id}`, client, COLOUR_LIME);
});

addEventHandler("OnPlayerChat", (event: CancellableEvent, client: Client, text: string) => {
	if (text.length > 200)
		event.preventDefault();
});

bindKey(SDLK_F1, KEYSTATE_DOWN, (client: Client, key: KeyEvent) => {
	if (key.down)
		messageClient("F1", client);
});

const timer: Timer | null = setInterval(() => message("tick"), 60000);
if (timer)
	clearInterval(timer);

const resource: Resource = thisResource;
const file: Stream | null = createFile("coverage.txt");
if (file) {
	file.writeString(resource.name);
	file.close();
}
const input: Stream | null = openFile("coverage.xml");
if (input) {
	const reader: TextReader = new TextReader(input);
	const line: string | null = reader.readLine();
	const document: XmlDocument = new XmlDocument();
	document.load(input);
	const root: XmlElement | null = document.rootElement;
	console.log(line, root ? root.name : "");
}
const callable: reflection.Function = reflection.createFunction(() => 1);
reflection.call(callable);
const kinds: string[] = ["CarGenerator", "World"].filter((name) => name in gta);
let generator: gta.CarGenerator | undefined;
let world: gta.World | undefined;
console.log(kinds, generator, world, json.encode({ x: 1 }));

const store: Database = db.open("sqlite::memory:");
store.exec("CREATE TABLE visits (name TEXT, at INTEGER)", null);
store.query("SELECT COUNT(*) AS n FROM visits WHERE name = ?", ["a"], (result: Record<string, any> | null, error: string | null) => {
	console.log(result ? result.rows[0].n : error);
});
store.transaction((tx: DatabaseTransaction) => {
	tx.exec("INSERT INTO visits VALUES (?, ?)", ["a", platform.ticks]);
	tx.query("SELECT * FROM visits", null);
}, (result: Record<string, any> | null) => console.log(result ? result.results.length : 0));
const closed: boolean = store.close();
