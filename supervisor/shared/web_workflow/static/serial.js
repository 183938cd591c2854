const log = document.getElementById("log"), input = document.getElementById("input");
const ws = new WebSocket("ws://" + location.host + "/tw/serial/");
let pending = "", erase = 0;
ws.onopen = () => { document.getElementById("state").textContent = "connected"; };
ws.onclose = () => { document.getElementById("state").textContent = "disconnected"; };

// Terminal sequences of the console: the title (ESC ] 0 ; ... ESC \), backspaces that the next
// ESC [ K erases, and ESC [ 2 K ESC [ 0 G (ignored).
ws.onmessage = (e) => {
  pending += e.data;
  let out = "";
  for (;;) {
    const t = pending.indexOf("\x1b]0;");
    const esc = pending.indexOf("\x1b");
    if (esc < 0) { out += pending; pending = ""; break; }
    out += pending.substring(0, esc);
    pending = pending.substring(esc);
    if (t == 0) {
      const end = pending.indexOf("\x1b\\");
      if (end < 0) break;
      document.title = pending.substring(4, end);
      pending = pending.substring(end + 2);
    } else if (pending.startsWith("\x1b[K")) {
      out = flush(out);
      if (erase > 0) { log.textContent = log.textContent.slice(0, -erase); erase = 0; }
      pending = pending.substring(3);
    } else if (pending.startsWith("\x1b[2K\x1b[0G")) {
      pending = pending.substring(8);
    } else if (pending.length < 8) {
      break;
    } else {
      pending = pending.substring(1);
    }
  }
  flush(out);
};

function flush(text) {
  for (const ch of text) {
    if (ch == "\b") { erase++; } else if (ch != "\r") {
      if (erase > 0) { log.textContent = log.textContent.slice(0, -erase); erase = 0; }
      log.textContent += ch;
    }
  }
  window.scrollTo(0, document.body.scrollHeight);
  return "";
}

// Keys go out as they are typed: Enter as "\r", Backspace as "\b".
input.addEventListener("keydown", (e) => {
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key == "Enter") { ws.send("\r"); } else if (e.key == "Backspace") { ws.send("\b"); }
  else if (e.key.length == 1) { ws.send(e.key); } else { return; }
  e.preventDefault();
});
document.getElementById("b").onclick = () => ws.send("\x02");
document.getElementById("c").onclick = () => ws.send("\x03");
document.getElementById("d").onclick = () => ws.send("\x04");
