// Serves a pyramid over HTTP on a free local port, opens it in OpenSeadragon (DZI) and in
// Leaflet (google layout) in headless Chromium, and screenshots each viewer at two zoom
// levels once its tiles are drawn. Writes OUT/NAME.png per view and OUT/views.json with
// the part of the picture (in its own pixels) each screenshot shows.
//
//   node drive.mjs ROOT MODULES PAGES OUT
//
// ROOT holds dz/pic.dzi with dz/pic_files/, and google/pic/; MODULES is a node_modules
// folder with openseadragon, leaflet and puppeteer-core.

import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const [root, modules, pages, out] = process.argv.slice(2);
if (!out) {
    console.error("usage: node drive.mjs ROOT MODULES PAGES OUT");
    process.exit(2);
}
const require = createRequire(path.join(modules, "index.js"));
const puppeteer = require("puppeteer-core");

const STEP_TIMEOUT = 30000;  // ms for a page to load or a view to be drawn

const TYPES = {
    ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png",
    ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".webp": "image/webp", ".dzi": "application/xml",
    ".xml": "application/xml", ".json": "application/json",
};

// Static files under three roots; anything else, or outside them, is a 404.
const missing = [];
function serve(request, response) {
    const url = decodeURIComponent(new URL(request.url, "http://localhost").pathname);
    const roots = { "/pages/": pages, "/modules/": modules, "/pyramid/": root };
    for (const [prefix, folder] of Object.entries(roots)) {
        if (!url.startsWith(prefix)) continue;
        const file = path.resolve(folder, url.slice(prefix.length));
        if (!file.startsWith(path.resolve(folder) + path.sep)) break;
        fs.readFile(file, (error, data) => {
            if (error) {
                missing.push(url);
                response.writeHead(404).end();
                return;
            }
            response.writeHead(200, {
                "Content-Type": TYPES[path.extname(file).toLowerCase()] || "application/octet-stream",
                "Cache-Control": "no-store",
            });
            response.end(data);
        });
        return;
    }
    missing.push(url);
    response.writeHead(404).end();
}

// The picture's size from the DZI, and the google layout's top zoom from its folders.
function pyramidFacts() {
    const dzi = fs.readFileSync(path.join(root, "dz", "pic.dzi"), "utf8");
    const width = Number(/Width="(\d+)"/.exec(dzi)[1]);
    const height = Number(/Height="(\d+)"/.exec(dzi)[1]);
    const zooms = fs.readdirSync(path.join(root, "google", "pic"))
        .filter((name) => /^\d+$/.test(name)).map(Number);
    return { width, height, topZoom: Math.max(...zooms) };
}

// Two frames after the tiles are in, so that the last ones are on the canvas.
const FRAMES = "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))";

// Shows the picture at `scale` (screen pixels per picture pixel) centred on (cx, cy) and
// returns the rectangle of the picture the viewer says it shows.
async function openSeadragonView(page, { scale, cx, cy }) {
    await page.waitForFunction(() => window.viewer.world.getItemCount() > 0, { timeout: STEP_TIMEOUT });
    await page.evaluate((scale, cx, cy) => {
        const item = viewer.world.getItemAt(0);
        const width = item.getContentSize().x;
        viewer.viewport.zoomTo(scale * width / viewer.viewport.getContainerSize().x, null, true);
        viewer.viewport.panTo(item.imageToViewportCoordinates(cx, cy), true);
        viewer.forceRedraw();
    }, scale, cx, cy);
    await page.evaluate(FRAMES);
    await page.waitForFunction(() => viewer.world.getItemAt(0).getFullyLoaded() &&
                                     !viewer.world.needsDraw(), { timeout: STEP_TIMEOUT });
    await page.evaluate(FRAMES);
    return page.evaluate(() => {
        const r = viewer.viewport.viewportToImageRectangle(viewer.viewport.getBounds(true));
        return { x: r.x, y: r.y, width: r.width, height: r.height };
    });
}

// Each view must be at another zoom than the one before: 'load' comes only once tiles are
// fetched, and a view whose tiles are all in place fetches none.
async function leafletView(page, { zoom, cx, cy }) {
    await page.evaluate((zoom, cx, cy) => new Promise((resolve) => {
        tiles.once("load", resolve);
        map.setView(map.unproject([cx, cy], topZoom), zoom, { animate: false });
    }), zoom, cx, cy);
    await page.evaluate(FRAMES);
    return page.evaluate(() => {
        // The container's top left in the zoom's pixels, then in the picture's.
        const corner = map.containerPointToLayerPoint([0, 0]).add(map.getPixelOrigin());
        const size = map.getSize();
        const s = 2 ** (topZoom - map.getZoom());
        return { x: corner.x * s, y: corner.y * s, width: size.x * s, height: size.y * s };
    });
}

function withTimeout(promise, what) {
    let timer;
    return Promise.race([
        promise.finally(() => clearTimeout(timer)),
        new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Error(`${what}: no answer in ${STEP_TIMEOUT} ms`)),
                               STEP_TIMEOUT);
        }),
    ]);
}

async function main() {
    const facts = pyramidFacts();
    fs.mkdirSync(out, { recursive: true });
    const server = http.createServer(serve);
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const base = `http://127.0.0.1:${server.address().port}`;
    // A fresh profile beside OUT, so that whoever removes the work folder removes it too,
    // even when this process is killed.
    const profile = fs.mkdtempSync(path.join(path.dirname(path.resolve(out)), "profile-"));
    let browser;
    try {
        browser = await puppeteer.launch({
            executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
            headless: true,
            userDataDir: profile,
            args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--hide-scrollbars", "--force-device-scale-factor=1"],
            timeout: STEP_TIMEOUT,
            protocolTimeout: STEP_TIMEOUT * 2,
        });
        const page = await browser.newPage();
        await page.setViewport({ width: 750, height: 500, deviceScaleFactor: 1 });
        page.on("pageerror", (error) => console.error(`page error: ${error.message}`));

        const { width, height, topZoom } = facts;
        const views = [];
        // The viewer must show the scale asked for, or the test would compare another level.
        const shoot = async (name, rect, scale) => {
            if (Math.abs(rect.width * scale - 750) > 0.5) {
                throw new Error(`${name}: shown at ${750 / rect.width}, not at ${scale}`);
            }
            await page.screenshot({ path: path.join(out, `${name}.png`),
                                    clip: { x: 0, y: 0, width: 750, height: 500 } });
            // The colour the viewer shows behind the tiles, where they are transparent.
            const background = await page.evaluate(
                () => getComputedStyle(document.getElementById("view")).backgroundColor);
            views.push({ name, ...rect,
                         background: background.match(/\d+/g).slice(0, 3).map(Number) });
            console.log(`${name}: picture x ${rect.x.toFixed(2)} y ${rect.y.toFixed(2)} ` +
                        `w ${rect.width.toFixed(2)} h ${rect.height.toFixed(2)}`);
        };

        await page.goto(`${base}/pages/openseadragon.html`, { timeout: STEP_TIMEOUT });
        await shoot("dz-half", await withTimeout(
            openSeadragonView(page, { scale: 0.5, cx: width / 2, cy: height / 2 }), "dz-half"), 0.5);
        await shoot("dz-full", await withTimeout(
            openSeadragonView(page, { scale: 1, cx: 820, cy: 430 }), "dz-full"), 1);

        await page.goto(`${base}/pages/leaflet.html?width=${width}&height=${height}` +
                        `&topZoom=${topZoom}`, { timeout: STEP_TIMEOUT });
        await shoot("google-half", await withTimeout(
            leafletView(page, { zoom: topZoom - 1, cx: 750, cy: 500 }), "google-half"), 0.5);
        await shoot("google-full", await withTimeout(
            leafletView(page, { zoom: topZoom, cx: 820, cy: 430 }), "google-full"), 1);

        fs.writeFileSync(path.join(out, "views.json"), JSON.stringify(views, null, 1));
        // The viewers ask only for tiles that the metadata promise (OpenSeadragon) or that
        // lie within the picture (Leaflet). One that is missing is a fault even where the
        // view looks right: OpenSeadragon covers the hole with a coarser level.
        const lost = missing.filter((url) => !url.endsWith("favicon.ico"));
        if (lost.length) {
            throw new Error(`${lost.length} files not found: ${lost.slice(0, 10).join(" ")}`);
        }
    } finally {
        if (browser) await browser.close().catch(() => {});
        server.close();
        fs.rmSync(profile, { recursive: true, force: true });
    }
}

main().catch((error) => {
    console.error(`drive.mjs: ${error.message}`);
    process.exit(1);
});
