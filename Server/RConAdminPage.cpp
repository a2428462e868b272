// The remote console's admin page, served at "/" of its port: one file, no outside assets.
#include "Server/RConServer.h"

// A single self-contained page whose script speaks a binary framing over a WebSocket to the same
// host. Each sent frame is one lead byte, the four MAGIC bytes, a little-endian 32-bit id, then
// strings, each prefixed by its length as a 7-bit varint. The page sends 1 for a command line, 2
// for the password and 3 to ask for the log and lists. A received frame is dropped unless it has
// at least 8 bytes and the expected first four. Id 1 is a level and a line, 2 the login answer, 3
// the players and 4 the resources. The log keeps 2000 rows, and a closed socket reconnects after 3
// seconds.
const char* const CRConServer::ADMIN_PAGE = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Server console</title>
<style>
body { font: 14px system-ui, sans-serif; margin: 0; background: #15181c; color: #dde3ea; }
header { padding: 10px 16px; background: #20252b; display: flex; gap: 12px; align-items: center; }
header h1 { font-size: 16px; margin: 0; flex: 1; }
main { display: grid; grid-template-columns: 1fr 280px; gap: 12px; padding: 12px; height: calc(100vh - 70px); box-sizing: border-box; }
#log { background: #0e1013; border: 1px solid #2b323a; overflow-y: auto; padding: 8px; font: 13px ui-monospace, monospace; white-space: pre-wrap; }
#side { display: flex; flex-direction: column; gap: 12px; overflow-y: auto; }
table { width: 100%; border-collapse: collapse; background: #1b1f24; }
th, td { text-align: left; padding: 4px 6px; border-bottom: 1px solid #2b323a; }
form { display: flex; gap: 6px; }
input { background: #0e1013; color: inherit; border: 1px solid #3a434d; padding: 6px; flex: 1; }
button { background: #2f6fdb; color: white; border: 0; padding: 6px 12px; cursor: pointer; }
.l1 { color: #7d8793; } .l2 { color: #8aa4c8; } .l4 { color: #e5c07b; } .l5, .l6 { color: #ef6b73; }
#status { font-size: 12px; color: #9aa5b1; }
[hidden] { display: none !important; }
</style>
</head>
<body>
<header><h1>Server console</h1><span id="status">connecting...</span></header>
<main>
  <section style="display:flex;flex-direction:column;gap:8px;min-height:0">
    <form id="login"><input id="password" type="password" placeholder="Remote console password" autocomplete="current-password"><button>Log in</button></form>
    <div id="log" style="flex:1"></div>
    <form id="command" hidden><input id="line" placeholder="/start resource, say hello, ..." autocomplete="off"><button>Run</button></form>
  </section>
  <aside id="side">
    <table><thead><tr><th>#</th><th>Player</th><th>Ping</th></tr></thead><tbody id="players"></tbody></table>
    <table><thead><tr><th>Resource</th><th>State</th></tr></thead><tbody id="resources"></tbody></table>
  </aside>
</main>
<script>
"use strict";
const MAGIC = [0x02, 0x34, 0x52, 0x54];
const utf8 = new TextEncoder(), text = new TextDecoder();
const $ = (id) => document.getElementById(id);
let socket = null, authenticated = false;

function frame(id, strings) {
  const bytes = [0x86, ...MAGIC, id & 255, (id >> 8) & 255, (id >> 16) & 255, (id >>> 24) & 255];
  for (const s of strings) {
    const encoded = utf8.encode(s);
    let n = encoded.length;
    while (n > 127) { bytes.push((n & 127) | 128); n >>>= 7; }
    bytes.push(n);
    bytes.push(...encoded);
  }
  return new Uint8Array(bytes);
}

class Reader {
  constructor(buffer, offset) { this.bytes = new Uint8Array(buffer); this.at = offset; }
  u8() { return this.bytes[this.at++]; }
  varint() { let v = 0, shift = 0, b; do { b = this.bytes[this.at++]; v |= (b & 127) << shift; shift += 7; } while (b & 128 && shift < 35); return v >>> 0; }
  string() { const n = this.varint(); const s = text.decode(this.bytes.subarray(this.at, this.at + n)); this.at += n; return s; }
}

function addLine(level, line) {
  const log = $("log");
  const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  const row = document.createElement("div");
  row.className = "l" + level;
  row.textContent = line;
  log.appendChild(row);
  while (log.childNodes.length > 2000) log.removeChild(log.firstChild);
  if (atEnd) log.scrollTop = log.scrollHeight;
}

function fill(body, rows) {
  body.replaceChildren(...rows.map((cells) => {
    const tr = document.createElement("tr");
    for (const cell of cells) { const td = document.createElement("td"); td.textContent = cell; tr.appendChild(td); }
    return tr;
  }));
}

function onMessage(event) {
  const view = new DataView(event.data);
  if (event.data.byteLength < 8 || view.getUint32(0, true) !== 0x54523402) return;
  const id = view.getUint32(4, true), r = new Reader(event.data, 8);
  if (id === 1) { const level = r.u8(); addLine(level, r.string()); }
  else if (id === 2) {
    authenticated = r.u8() === 1;
    // The log and the lists come only to a client that asks for them, the log's last lines first.
    if (authenticated) { $("log").replaceChildren(); socket.send(frame(3, [])); }
    $("status").textContent = authenticated ? "logged in" : "wrong password";
    $("login").hidden = authenticated;
    $("command").hidden = !authenticated;
  }
  else if (id === 3) { const n = r.varint(), rows = []; for (let i = 0; i < n; i++) { const slot = r.varint(), name = r.string(), ping = r.varint(); rows.push([slot, name, ping]); } fill($("players"), rows); }
  else if (id === 4) { const n = r.varint(), rows = []; for (let i = 0; i < n; i++) { const name = r.string(), running = r.u8(); rows.push([name, ["stopped", "running", "failed"][running] || "stopped"]); } fill($("resources"), rows); }
}

function connect() {
  socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/");
  socket.binaryType = "arraybuffer";
  socket.onopen = () => { $("status").textContent = "connected"; };
  socket.onmessage = onMessage;
  socket.onclose = () => { authenticated = false; $("status").textContent = "disconnected"; $("login").hidden = false; $("command").hidden = true; setTimeout(connect, 3000); };
}

$("login").addEventListener("submit", (e) => { e.preventDefault(); if (socket && socket.readyState === 1) socket.send(frame(2, [$("password").value])); $("password").value = ""; });
$("command").addEventListener("submit", (e) => { e.preventDefault(); const line = $("line").value; if (line && socket) { socket.send(frame(1, [line])); addLine(3, "> " + line); } $("line").value = ""; });
// Nothing comes from the address: a link cannot log in or run a command. An open console stays
// open because the browser answers the server's WebSocket pings by itself.
connect();
</script>
</body>
</html>
)PAGE";
