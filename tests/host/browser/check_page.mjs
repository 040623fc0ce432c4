// Loads the status page in headless Chromium (Debian's, driven through
// playwright-core) and prints what a person would see, as one JSON object
// on standard output: the clients table, the texts of the rows that
// download or upload, the names shown in the catalogue, the plots and
// whether the client-side sort works. Saves a screenshot of the whole page.
//
// Usage: node check_page.mjs URL SCREENSHOT.png [CHROMIUM]
import { chromium } from "playwright-core";

const [url, screenshot, executable = "/usr/bin/chromium"] = process.argv.slice(2);
if (!url || !screenshot) {
  console.error("usage: node check_page.mjs URL SCREENSHOT.png [CHROMIUM]");
  process.exit(2);
}

const browser = await chromium.launch({
  executablePath: executable,
  // the test runs as root in a network namespace of its own
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  timeout: 60000,
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  const started = Date.now();
  const response = await page.goto(url, { waitUntil: "load", timeout: 30000 });
  const loadMs = Date.now() - started;
  const seen = await page.evaluate(() => {
    const text = (el) => (el ? el.textContent : "");
    const rows = Array.from(document.querySelectorAll("#clients-table tbody tr"));
    const doing = rows.map((r) => r.cells[3].textContent);
    const plots = Array.from(document.querySelectorAll("figure.plot")).map((f) => ({
      id: f.id,
      lines: Array.from(f.querySelectorAll("polyline")).map((p) => p.points.numberOfItems),
      width: f.querySelector("svg").getBoundingClientRect().width,
    }));
    return {
      title: document.title,
      heading: text(document.querySelector("#clients h2")),
      rows: rows.length,
      downloading: doing.filter((d) => d.startsWith("downloading ")),
      uploading: doing.filter((d) => d.startsWith("uploading ")),
      adNames: Array.from(document.querySelectorAll("#catalogue td.name")).map((td) => td.textContent),
      uploadNames: Array.from(document.querySelectorAll("#catalogue span.name")).map((s) => s.textContent),
      clickBars: document.querySelectorAll("#clicks svg > rect.clicks").length,
      logRecords: text(document.querySelector("#log pre")).split("\n").filter((l) => l).length,
      plots,
    };
  });
  // the script sorts in place: by what each client does
  const sortStarted = Date.now();
  const link = await page.$('#clients-table th a[data-sort="doing"]');
  if (link) await link.click();
  const sortMs = Date.now() - sortStarted;
  seen.sortedByDoing = await page.evaluate(() => {
    const th = document.querySelector('#clients-table th[aria-sort]');
    const first = document.querySelector("#clients-table tbody tr");
    return { column: th ? th.textContent : "", first: first ? first.cells[3].textContent : "", url: location.search };
  });
  // a refresh swaps the sections without a reload: the sort stays in the URL
  await page.evaluate(() => { window.__marker = 1; });
  await page.waitForTimeout(5600);
  seen.afterRefresh = await page.evaluate(() => ({
    sameDocument: window.__marker === 1,
    rows: document.querySelectorAll("#clients-table tbody tr").length,
    stale: document.body.classList.contains("stale"),
  }));
  await page.screenshot({ path: screenshot, fullPage: true });
  seen.status = response.status();
  seen.loadMs = loadMs;
  seen.sortMs = sortMs;
  seen.errors = errors;
  process.stdout.write(JSON.stringify(seen) + "\n");
} finally {
  await browser.close();
}
