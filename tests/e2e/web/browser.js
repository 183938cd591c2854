// Drives Debian's Chromium through playwright-core against the board's pages; every request
// outside the board is blocked. Usage: node browser.js BASE_URL SCREENSHOT_DIR
const { chromium } = require("playwright-core");

const [base, shots] = process.argv.slice(2);

function check(cond, what) {
  if (!cond) throw new Error("failed: " + what);
  console.log("ok: " + what);
}

(async () => {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
  const context = await browser.newContext({ httpCredentials: { username: "", password: "pw" } });
  const outside = [];
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(base)) return route.continue();
    outside.push(url);
    return route.abort();
  });
  const page = await context.newPage();
  page.on("dialog", (d) => d.accept());

  await page.goto(base + "/");
  await page.waitForSelector("body[data-ready]");
  check((await page.textContent("#version")) === process.env.TW_VERSION, "welcome page shows the version");
  await page.screenshot({ path: shots + "/welcome.png" });

  await page.goto(base + "/fs/");
  await page.waitForSelector("a.name >> text=code.py");
  check(true, "file browser lists code.py");
  for (const name of ["kept.py", "gone.py"]) {
    await page.fill("#newname", name);
    await page.click("#newfile");
    await page.waitForSelector(`a.name >> text=${name}`);
  }
  check(true, "file browser creates files");
  await page.screenshot({ path: shots + "/files.png" });

  await page.goto(base + "/edit/#/kept.py");
  await page.waitForFunction(() => document.getElementById("status").textContent !== "");
  await page.fill("#text", "print('edited in the browser')\n");
  await page.keyboard.press("Control+s");
  await page.waitForFunction(() => document.getElementById("status").textContent === "saved");
  check(true, "editor saves with Ctrl-S");
  await page.screenshot({ path: shots + "/edit.png" });

  await page.goto(base + "/fs/");
  await page.waitForSelector("a.name >> text=gone.py");
  await page.click("tr:has(a.name:text-is('gone.py')) button.delete");
  await page.waitForSelector("a.name >> text=gone.py", { state: "detached" });
  check(true, "file browser deletes a file");

  await page.goto(base + "/tw/serial/");
  await page.waitForFunction(() => document.getElementById("state").textContent === "connected");
  await page.waitForFunction(() => document.title.includes("REPL"));
  check(true, "serial page title follows the status line: " + (await page.title()));
  await page.click("#input");
  await page.keyboard.type("print(6*7)");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("log").textContent.includes("\n42\n"));
  check(true, "serial page runs print(6*7)");
  await page.screenshot({ path: shots + "/serial.png" });

  await page.goto(base + "/code/");
  await page.screenshot({ path: shots + "/code.png" });
  console.log("requests outside the board (blocked): " + outside.length);
  await browser.close();
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
