async function welcome() {
  const v = await (await fetch("/tw/version.json")).json();
  for (const k of ["version", "hostname", "ip"]) document.getElementById(k).textContent = v[k];
  document.getElementById("board").textContent = v.board_name || v.board_id;
  const d = await (await fetch("/tw/devices.json")).json();
  const list = document.getElementById("devices");
  for (const dev of d.devices) {
    const li = document.createElement("li"), a = document.createElement("a");
    a.href = "http://" + (dev.hostname ? dev.hostname + ".local" : dev.ip) + ":" + dev.port;
    a.textContent = dev.instance_name;
    li.appendChild(a);
    list.appendChild(li);
  }
  document.body.dataset.ready = "1";
}
welcome();
