const path = location.hash.substring(1);
const text = document.getElementById("text"), status = document.getElementById("status");
document.getElementById("path").textContent = path;

async function load() {
  const r = await fetch("/fs" + path, {credentials: "include"});
  text.value = r.ok ? await r.text() : "";
  status.textContent = r.ok ? "loaded" : "new file";
}

async function save() {
  status.textContent = "saving";
  const r = await fetch("/fs" + path, {method: "PUT", body: text.value, credentials: "include",
                                        headers: {"X-Timestamp": String(Date.now())}});
  status.textContent = r.ok ? "saved" : "not saved (" + r.status + ")";
}

document.getElementById("save").onclick = save;
document.addEventListener("keydown", (e) => {
  if ((e.ctrlKey || e.metaKey) && e.key == "s") { e.preventDefault(); save(); }
});
load();
