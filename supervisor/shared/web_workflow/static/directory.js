let here = location.hash.substring(1) || "/";
if (!here.endsWith("/")) here += "/";

function human(n) {
  const units = ["B", "KiB", "MiB", "GiB"];
  let i = 0;
  while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
  return n.toFixed(i ? 1 : 0) + " " + units[i];
}

async function call(method, path, body, headers) {
  const r = await fetch("/fs" + path, {method: method, body: body, headers: headers || {}, credentials: "include"});
  if (!r.ok && r.status != 409) alert(method + " " + path + ": " + r.status);
  return r;
}

async function refresh() {
  document.getElementById("path").textContent = here;
  const r = await fetch("/fs" + here, {headers: {"Accept": "application/json"}, credentials: "include"});
  const d = await r.json();
  document.getElementById("usage").textContent =
    human((d.total - d.free) * d.block_size) + " of " + human(d.total * d.block_size) + " used";
  document.getElementById("readonly").hidden = d.writable;
  const body = document.getElementById("files");
  body.textContent = "";
  const rows = here == "/" ? [] : [{name: "..", directory: true, up: true}];
  for (const f of rows.concat(d.files)) {
    const tr = document.createElement("tr");
    const cells = [f.directory ? "\u{1F4C1}" : "\u{1F4C4}", "", f.directory ? "" : human(f.file_size),
                   f.modified_ns ? new Date(f.modified_ns / 1000000).toLocaleString() : "", ""];
    for (const c of cells) { const td = document.createElement("td"); td.textContent = c; tr.appendChild(td); }
    const a = document.createElement("a");
    a.textContent = f.name;
    a.className = "name";
    if (f.up) {
      a.href = "#" + here.replace(/[^/]*\/$/, "");
    } else if (f.directory) {
      a.href = "#" + here + f.name + "/";
    } else {
      a.href = "/fs" + here + f.name;
    }
    tr.children[1].appendChild(a);
    if (!f.up) {
      const actions = tr.children[4];
      if (!f.directory) {
        const e = document.createElement("a");
        e.href = "/edit/#" + here + f.name;
        e.textContent = "edit";
        e.className = "edit";
        actions.appendChild(e);
        actions.appendChild(document.createTextNode(" "));
      }
      const ren = document.createElement("button");
      ren.textContent = "rename";
      ren.onclick = async () => {
        const to = prompt("New name", f.name);
        if (!to) return;
        await call("MOVE", here + f.name, null, {"X-Destination": "/fs" + here + to});
        refresh();
      };
      actions.appendChild(ren);
      const del = document.createElement("button");
      del.textContent = "delete";
      del.className = "delete";
      del.onclick = async () => {
        if (!confirm("Delete " + f.name + "?")) return;
        await call("DELETE", here + f.name + (f.directory ? "/" : ""));
        refresh();
      };
      actions.appendChild(del);
    }
    body.appendChild(tr);
  }
  document.body.dataset.ready = String(Date.now());
}

document.getElementById("newfile").onclick = async () => {
  const name = document.getElementById("newname").value;
  if (!name) return;
  await call("PUT", here + name, "", {"Content-Type": "application/octet-stream", "X-Timestamp": String(Date.now())});
  refresh();
};
document.getElementById("newdir").onclick = async () => {
  const name = document.getElementById("newname").value;
  if (!name) return;
  await call("PUT", here + name + "/", null, {"X-Timestamp": String(Date.now())});
  refresh();
};
document.getElementById("send").onclick = async () => {
  for (const file of document.getElementById("upload").files) {
    await call("PUT", here + file.name, file,
               {"Content-Type": "application/octet-stream", "X-Timestamp": String(file.lastModified)});
  }
  refresh();
};
window.onhashchange = () => {
  here = location.hash.substring(1) || "/";
  if (!here.endsWith("/")) here += "/";
  refresh();
};
refresh();
