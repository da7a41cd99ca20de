// Serves pyramids over HTTP on a free local port, opens each in the viewers that read its
// layout in headless Chromium, and screenshots every viewer at several scales once its tiles
// are drawn: OpenSeadragon for dz, zoomify, iiif and iiif3, Leaflet for google, Leaflet-IIIF
// for iiif and iiif3. Writes OUT/SET/NAME.png per view and OUT/views.json with the part of
// the picture (in its own pixels) each screenshot shows.
//
//   node drive.mjs ROOT MODULES PAGES OUT WIDTHxHEIGHT
//
// ROOT holds one folder per set of pyramids, each with LAYOUT/pic as the makers name it
// (dz/pic.dzi and dz/pic_files/, google/pic/, ...); WIDTHxHEIGHT is the picture's size;
// MODULES is a node_modules folder with openseadragon, leaflet, leaflet-iiif and
// puppeteer-core.

import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const [root, modules, pages, out, size] = process.argv.slice(2);
if (!size) {
    console.error("usage: node drive.mjs ROOT MODULES PAGES OUT WIDTHxHEIGHT");
    process.exit(2);
}
const [width, height] = size.split("x").map(Number);
const require = createRequire(path.join(modules, "index.js"));
const puppeteer = require("puppeteer-core");

const STEP_TIMEOUT = 30000;  // ms for a page to load or a view to be drawn
const SCREEN = { width: 750, height: 500 };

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

// The tiles' file extension: that of the first picture file found under the pyramid, other
// than google's blank.png.
function tileFormat(folder) {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
        const file = path.join(folder, entry.name);
        if (entry.isDirectory()) {
            const found = tileFormat(file);
            if (found) return found;
        } else if (/\.(jpe?g|png|webp)$/.test(entry.name) && entry.name !== "blank.png") {
            return path.extname(entry.name).slice(1);
        }
    }
    return null;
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

// Leaflet and Leaflet-IIIF: `topZoom` is the zoom that shows the picture at full size, so
// `scale` is 2^(zoom - topZoom). 'load' comes only once the tiles a view asks for are in; a
// view whose tiles are all in place already asks for none.
async function leafletView(page, { scale, cx, cy }) {
    await page.evaluate((scale, cx, cy) => new Promise((resolve) => {
        map.setView(map.unproject([cx, cy], topZoom), topZoom + Math.log2(scale),
                    { animate: false });
        if (tiles._noTilesToLoad()) resolve();
        else tiles.once("load", resolve);
    }), scale, cx, cy);
    await page.evaluate(FRAMES);
    return page.evaluate(() => {
        // The container's top left in the zoom's pixels, then in the picture's.
        const corner = map.containerPointToLayerPoint([0, 0]).add(map.getPixelOrigin());
        const size = map.getSize();
        const s = 2 ** (topZoom - map.getZoom());
        return { x: corner.x * s, y: corner.y * s, width: size.x * s, height: size.y * s };
    });
}

// From the smallest level a viewer reads to past the full size: the whole picture small,
// then its middle at full size, then its bottom right corner (ragged edge tiles) at 2x.
const middle = { cx: width / 2, cy: height / 2 };
const VIEWS = [
    { scale: 1 / 8, ...middle }, { scale: 1 / 4, ...middle }, { scale: 1 / 2, ...middle },
    { scale: 1, cx: width * 0.55, cy: height * 0.43 },
    { scale: 2, cx: width - SCREEN.width / 4 - 12, cy: height - SCREEN.height / 4 - 15 },
];

// Which viewers read which layout. Leaflet-IIIF builds its smaller zooms from the info.json
// size alone and so asks for sizes below the smallest level a level-0 service lists: it is
// shown from a quarter up.
const VIEWERS = {
    dz: [{ name: "osd", page: "openseadragon.html", show: openSeadragonView }],
    zoomify: [{ name: "osd", page: "openseadragon.html", show: openSeadragonView }],
    iiif: [{ name: "osd", page: "openseadragon.html", show: openSeadragonView },
           { name: "leafletiiif", page: "leaflet-iiif.html", show: leafletView, from: 1 / 4 }],
    iiif3: [{ name: "osd", page: "openseadragon.html", show: openSeadragonView },
            { name: "leafletiiif", page: "leaflet-iiif.html", show: leafletView, from: 1 / 4 }],
    google: [{ name: "leaflet", page: "leaflet.html", show: leafletView }],
};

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
    fs.mkdirSync(out, { recursive: true });
    const server = http.createServer(serve);
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const origin = `http://127.0.0.1:${server.address().port}`;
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
        await page.setViewport({ ...SCREEN, deviceScaleFactor: 1 });
        page.on("pageerror", (error) => console.error(`page error: ${error.message}`));

        const views = [];
        for (const set of fs.readdirSync(root).sort()) {
            fs.mkdirSync(path.join(out, set));
            for (const layout of Object.keys(VIEWERS)) {
                const folder = path.join(root, set, layout);
                if (!fs.existsSync(folder)) continue;
                const format = tileFormat(folder);
                const base = `/pyramid/${set}/${layout}/pic`;
                for (const viewer of VIEWERS[layout]) {
                    const topZoom = layout === "google" ? Math.max(
                        ...fs.readdirSync(path.join(folder, "pic")).filter((n) => /^\d+$/.test(n))
                            .map(Number)) : 0;
                    await page.goto(`${origin}/pages/${viewer.page}?layout=${layout}&base=${base}` +
                                    `&format=${format}&width=${width}&height=${height}` +
                                    `&topZoom=${topZoom}`, { timeout: STEP_TIMEOUT });
                    await withTimeout(page.evaluate("window.ready"), `${set} ${layout} page`);
                    for (const view of VIEWS.filter((v) => v.scale >= (viewer.from || 0))) {
                        const name = `${viewer.name}-${layout}-x${view.scale}`;
                        const rect = await withTimeout(viewer.show(page, view), `${set} ${name}`);
                        // The viewer must show the scale asked for, or the test would compare
                        // another level.
                        if (Math.abs(rect.width * view.scale - SCREEN.width) > 0.5) {
                            throw new Error(`${set} ${name}: shown at ` +
                                            `${SCREEN.width / rect.width}, not at ${view.scale}`);
                        }
                        await page.screenshot({ path: path.join(out, set, `${name}.png`),
                                                clip: { x: 0, y: 0, ...SCREEN } });
                        // The colour the viewer shows behind the tiles, where they are
                        // transparent or there are none.
                        const background = await page.evaluate(
                            () => getComputedStyle(document.getElementById("view")).backgroundColor);
                        views.push({ set, name, scale: view.scale, ...rect,
                                     background: background.match(/\d+/g).slice(0, 3).map(Number) });
                    }
                }
            }
            console.log(`${set}: ${views.filter((v) => v.set === set).length} views`);
        }

        fs.writeFileSync(path.join(out, "views.json"), JSON.stringify(views, null, 1));
        // The viewers ask only for tiles that the metadata promise (OpenSeadragon, Leaflet-
        // IIIF) or that lie within the picture (Leaflet). One that is missing is a fault even
        // where the view looks right: OpenSeadragon covers the hole with a coarser level.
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
