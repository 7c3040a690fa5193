// The phone page in Debian's Chromium at a phone's size, against the meter's
// own share (quarnel-share-harness: a monitor session fed by a scripted
// receiver, published on 127.0.0.1). What a person sees is read from the
// page: its texts, colours, ARIA and layout; the tone from the oscillators
// the page starts, recorded by a wrapper around AudioContext installed
// before the page's own script runs.
//
//   node phone_page.mjs --harness PROGRAM --modules NODE_MODULES --chromium PATH --keep FOLDER
//        [--measure]    also the time from a snapshot's publishing to its drawing
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { mkdirSync, rmSync, mkdtempSync } from "node:fs";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

const options = {};
for (let i = 2; i < process.argv.length; ++i) {
    const name = process.argv[i].replace(/^--/, "");
    if (name === "measure") options.measure = true;
    else options[name] = process.argv[++i];
}
const { chromium } = createRequire(join(resolve(options.modules), "/"))("playwright-core");
rmSync(options.keep, { recursive: true, force: true });
mkdirSync(options.keep, { recursive: true });

// Long enough for the session's 3 s of silence and the page's 3 s and 2 s;
// only an upper bound, never a measure.
const patience = 20000;

const portrait = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
const landscape = { viewport: { width: 844, height: 390 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };

// The dish view's colours as the page's computed styles give them.
const colors = {
    normal: "rgb(26, 26, 26)",
    filling: "rgb(139, 0, 0)",
    settled: "rgb(56, 142, 60)",
    muted: "rgb(129, 129, 129)",
};

class Harness {
    constructor(program) {
        this.lines = [];
        this.waiters = [];
        this.published = [];
        this.child = spawn(program, [], { stdio: ["pipe", "pipe", "inherit"] });
        this.exited = new Promise((resolve) => this.child.on("exit", resolve));
        createInterface({ input: this.child.stdout }).on("line", (line) => {
            if (line.startsWith("published ")) {
                const [, at, ...mer] = line.split(" ");
                this.published.push({ at: Number(at), mer: mer.join(" ") });
                return;
            }
            this.lines.push(line);
            this.wake();
        });
    }

    wake() {
        for (const waiter of [...this.waiters]) {
            const index = this.lines.findIndex((line) => waiter.prefixes.some((p) => line.startsWith(p)));
            if (index < 0) continue;
            const [line] = this.lines.splice(index, 1);
            this.waiters.splice(this.waiters.indexOf(waiter), 1);
            clearTimeout(waiter.timer);
            waiter.resolve(line);
        }
    }

    next(...prefixes) {
        return new Promise((resolve, reject) => {
            const waiter = { prefixes, resolve };
            waiter.timer = setTimeout(() => reject(new Error("the harness did not say " + prefixes)), patience);
            this.waiters.push(waiter);
            this.wake();
        });
    }

    async send(command) {
        this.child.stdin.write(command + "\n");
        const answer = await this.next("ok", "error");
        assert.equal(answer, "ok", `"${command}" was answered "${answer}"`);
    }

    async page() {
        const line = await this.next("page ", "error");
        assert.match(line, /^page http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/);
        return line.slice("page ".length);
    }

    async stop() {
        this.child.stdin.end();
        await this.exited;
    }
}

// Records each oscillator the page starts: its frequency and when it starts
// and stops on the context's own clock.
function recordTone() {
    window.toneNotes = [];
    window.toneContexts = [];
    const Original = window.AudioContext;
    window.AudioContext = class extends Original {
        constructor(...args) {
            super(...args);
            window.toneContexts.push(this);
        }
        createOscillator() {
            const oscillator = super.createOscillator();
            const note = {};
            const start = oscillator.start.bind(oscillator);
            const stop = oscillator.stop.bind(oscillator);
            oscillator.start = (at = 0) => {
                note.frequency = oscillator.frequency.value;
                note.start = at;
                window.toneNotes.push(note);
                start(at);
            };
            oscillator.stop = (at) => {
                note.stop = at === undefined ? this.currentTime : at;
                stop(at);
            };
            return oscillator;
        }
    };
}

// When the page puts each MER on screen, on the machine clock: the change
// made in an animation frame, and the start of the next frame, by when the
// one with the change has been painted.
function recordDrawing() {
    window.drawnAt = [];
    const now = () => performance.timeOrigin + performance.now();
    new MutationObserver(() => {
        const mer = document.getElementById("mer");
        if (!mer || window.drawnAt.at(-1)?.mer === mer.textContent) return;
        const entry = { mer: mer.textContent, at: now() };
        window.drawnAt.push(entry);
        requestAnimationFrame(() => (entry.painted = now()));
    }).observe(document, { subtree: true, childList: true, characterData: true });
}

let browser;
let harness;
let address;

before(async () => {
    browser = await chromium.launch({
        executablePath: options.chromium,
        headless: true,
        args: [
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
        ],
    });
    harness = new Harness(options.harness);
    address = await harness.page();
});

after(async () => {
    await browser?.close();
    await harness?.stop();
});

// What the page's Content-Security-Policy refused: nothing, since the page
// keeps its script and style in its own files.
function recordRefusals() {
    window.refused = [];
    document.addEventListener("securitypolicyviolation", (e) => window.refused.push(e.violatedDirective));
}

async function open(device = portrait, url = address) {
    const context = await browser.newContext(device);
    await context.addInitScript(recordTone);
    await context.addInitScript(recordDrawing);
    await context.addInitScript(recordRefusals);
    const page = await context.newPage();
    page.on("pageerror", (error) => assert.fail("the page threw: " + error.message));
    await page.goto(url);
    return page;
}

async function close(page) {
    assert.deepEqual(await page.evaluate(() => window.refused), [], "the page's policy refused something");
    await page.context().close();
}

const text = (page, selector) => page.locator(selector).textContent();
const color = (page, selector) => page.locator(selector).evaluate((e) => getComputedStyle(e).color);

async function waitForText(page, selector, wanted) {
    await page.waitForFunction(
        ([s, w]) => document.querySelector(s)?.textContent === w, [selector, wanted], { timeout: patience });
}

async function band(page) {
    return page.evaluate(() => ({
        headline: document.getElementById("headline").textContent,
        detail: document.getElementById("detail").textContent,
        alert: document.getElementById("band").classList.contains("alert"),
        figures: getComputedStyle(document.getElementById("figures")).display !== "none",
    }));
}

test("the average fills to settled at its 200th sample, red then green", async () => {
    const page = await open();
    await harness.send("connect");
    await harness.send("mer 123");
    await waitForText(page, "#progress", "1 / 200");
    assert.equal(await color(page, "#average"), colors.filling);
    assert.equal(await text(page, "#averageCaption"), "Average");
    await harness.send("burst 198 123");
    await waitForText(page, "#progress", "199 / 200");
    assert.equal(await color(page, "#average"), colors.filling);
    await harness.send("mer 123");
    await waitForText(page, "#progress", "settled");
    assert.equal(await color(page, "#average"), colors.settled);
    assert.equal(await text(page, "#average"), "12.30 dB");
    assert.match(await page.locator("#average").getAttribute("aria-label"), /12\.30 dB, settled/);
    await close(page);
});

test("each message's figures, the lock line, the peak and the trend in dB", async () => {
    const page = await open();
    await harness.send("peak on");
    for (const [tenths, mer, peak] of [
        [131, "13.10 dB", "13.10 dB"],
        [95, "9.50 dB", "13.10 dB"],
        [204, "20.40 dB", "20.40 dB"],
    ]) {
        await harness.send(`mer ${tenths}`);
        await waitForText(page, "#mer", mer);
        assert.equal(await color(page, "#mer"), colors.normal);
        assert.match(await page.locator("#mer").getAttribute("aria-label"), new RegExp("MER " + mer));
        assert.equal(await text(page, "#peakValue"), peak);
        assert.equal(await page.locator("#peak").getAttribute("aria-label"), "Peak " + peak);
        assert.deepEqual(await band(page), { headline: "Lock DVB-S2", detail: "1296000000 Hz", alert: false,
            figures: true });
    }
    // The headline in capitals, as in full screen.
    assert.equal(await page.locator("#headline").innerText(), "LOCK DVB-S2");
    assert.equal(await page.locator("#band").getAttribute("aria-live"), "polite");
    await harness.send("peak off");
    await page.waitForFunction(() => getComputedStyle(document.getElementById("peak")).visibility === "hidden",
        null, { timeout: patience });
    // The trend's marks in dB beside a line through its points: the trend
    // gains a point every few seconds of messages.
    const until = Date.now() + patience;
    while (!(await page.locator("#chart circle.dot").count())) {
        assert.ok(Date.now() < until, "no point on the trend");
        await harness.send("mer 204");
        await page.waitForTimeout(250);
    }
    const labels = await page.locator("#chart text").allTextContents();
    assert.ok(labels.length >= 1, "no dB marks on the trend");
    for (const label of labels) assert.match(label, /^\d+(\.\d+)? dB$/);
    await close(page);
});

// What the meter says in its band, one state after the other, each left by
// a message with a lock. `figures` false: the page without figures.
const bands = [
    { name: "no-lock", command: "mer -25 1", headline: "No lock", detail: "Hunting \u00b7 1296000000 Hz", alert: true,
        figures: true },
    { name: "unreadable", command: "text this is not JSON", headline: "Unreadable message", alert: true,
        figures: true },
    { name: "silent", command: null, headline: "No messages", alert: true, figures: true },
    { name: "closed", command: "close", headline: "Connection closed", alert: true, figures: true },
    { name: "no-data", command: "nodata", headline: "No Data Received", alert: false, figures: false },
];

test("the lock line and each alert band, the figures greyed under it", async () => {
    const page = await open();
    for (const state of bands) {
        await harness.send("connect");
        await harness.send("mer 120");
        await waitForText(page, "#headline", "Lock DVB-S2");
        assert.equal(await color(page, "#mer"), colors.normal);
        if (state.command) await harness.send(state.command);
        await waitForText(page, "#headline", state.headline);
        const shown = await band(page);
        assert.equal(shown.alert, state.alert, state.name);
        assert.equal(shown.figures, state.figures, state.name);
        if (state.detail) assert.equal(shown.detail, state.detail, state.name);
        if (state.figures) {
            assert.equal(await color(page, "#mer"), colors.muted, state.name);
            assert.equal(await color(page, "#average"), colors.muted, state.name);
            assert.match(await page.locator("#mer").getAttribute("aria-label"), /^MER 12\.00 dB|^MER -2\.50 dB/);
            // The band reads as a dark band: the window's colour on the text's.
            const look = await page.locator("#band").evaluate((e) => [getComputedStyle(e).backgroundColor,
                getComputedStyle(e).color]);
            assert.deepEqual(look, [colors.normal, "rgb(255, 255, 255)"], state.name);
        }
        await page.screenshot({ path: join(options.keep, `portrait-${state.name}.png`) });
    }
    await close(page);
});

// The frequencies of the notes started at or after `from` on the context's
// clock, once there are `count` of them.
async function notesFrom(page, from, count) {
    await page.waitForFunction(([f, c]) => window.toneNotes.filter((n) => n.start >= f).length >= c, [from, count],
        { timeout: patience });
    return page.evaluate((f) => window.toneNotes.filter((n) => n.start >= f), from);
}

const audioTime = (page) => page.evaluate(() => window.toneContexts[0].currentTime);

test("the tone follows the MER, rests without a lock and calls while the link is down", async () => {
    const page = await open();
    await harness.send("connect");
    await harness.send("mer 123");
    await waitForText(page, "#mer", "12.30 dB");
    assert.equal(await page.evaluate(() => window.toneContexts.length), 0, "sound before the tap");
    await page.locator("#tone").tap();
    assert.equal(await page.locator("#tone").getAttribute("aria-pressed"), "true");
    // 300 Hz at 0 dB, 60 Hz per dB, held within 300 to 1,500 Hz; a beep of
    // 80 ms every 200 ms.
    for (const [tenths, mer, pitch] of [
        [123, "12.30 dB", 1038],
        [50, "5.00 dB", 600],
        [0, "0.00 dB", 300],
        [250, "25.00 dB", 1500],
    ]) {
        await harness.send(`mer ${tenths}`);
        await waitForText(page, "#mer", mer);
        const beeps = (await notesFrom(page, (await audioTime(page)) + 0.2, 3)).slice(0, 3);
        for (const beep of beeps) {
            assert.ok(Math.abs(beep.frequency - pitch) < 1e-3, `${mer}: ${beep.frequency} Hz, not ${pitch}`);
            assert.ok(Math.abs(beep.stop - beep.start - 0.08) < 1e-6, `${mer}: a beep of ${beep.stop - beep.start} s`);
        }
        assert.ok(Math.abs(beeps[1].start - beeps[0].start - 0.2) < 1e-6, "beeps not 200 ms apart");
    }
    // No lock, a live link: nothing is started from the moment it is drawn.
    await harness.send("mer -25 1");
    await waitForText(page, "#headline", "No lock");
    const quietFrom = (await audioTime(page)) + 0.1;
    await page.waitForFunction((t) => window.toneContexts[0].currentTime > t + 0.6, quietFrom, { timeout: patience });
    assert.deepEqual(await page.evaluate((f) => window.toneNotes.filter((n) => n.start >= f && n.stop > n.start),
        quietFrom), []);
    // A silent receiver is a link down: 880 Hz then 660 Hz, every 2 s.
    await waitForText(page, "#headline", "No messages");
    const heard = await notesFrom(page, (await audioTime(page)) + 0.1, 5);
    const calls = heard.slice(heard.findIndex((n) => n.frequency === 880)).slice(0, 4);
    assert.deepEqual(calls.map((n) => n.frequency), [880, 660, 880, 660]);
    assert.ok(Math.abs(calls[1].start - calls[0].start - 0.2) < 1e-6, "the low note not 200 ms after the high one");
    assert.ok(Math.abs(calls[0].stop - calls[0].start - 0.14) < 1e-6, "a note of the call not 140 ms");
    assert.ok(Math.abs(calls[2].start - calls[0].start - 2) < 1e-6, "the call not every 2 s");
    // A second tap: no sound.
    await page.locator("#tone").tap();
    assert.equal(await page.locator("#tone").getAttribute("aria-pressed"), "false");
    assert.equal(await page.evaluate(() => window.toneContexts[0].state), "closed");
    await close(page);
});

test("the page says sharing stopped, and comes back", async () => {
    const page = await open();
    await harness.send("connect");
    await harness.send("mer 140");
    await waitForText(page, "#mer", "14.00 dB");
    // The meter gone quiet (its process stopped): said within the page's
    // 3 s, the figures greyed; back at the same address once it runs again.
    harness.child.kill("SIGSTOP");
    try {
        await waitForText(page, "#headline", "Sharing stopped");
    } finally {
        harness.child.kill("SIGCONT");
    }
    assert.equal(await text(page, "#detail"), "Reconnecting\u2026");
    assert.equal((await band(page)).alert, true);
    assert.equal(await color(page, "#mer"), colors.muted);
    assert.match(await page.locator("#mer").getAttribute("aria-label"), /^Sharing stopped: MER 14\.00 dB/);
    await page.screenshot({ path: join(options.keep, "portrait-sharing-stopped.png") });
    await harness.send("mer 150");
    await waitForText(page, "#mer", "15.00 dB");
    assert.equal(await color(page, "#mer"), colors.normal);
    // Sharing switched off: said at once. Switched on again it has a new
    // address, where the figures are live again.
    await harness.send("share stop");
    await waitForText(page, "#headline", "Sharing stopped");
    await harness.send("share start");
    address = await harness.page();
    await page.goto(address);
    await waitForText(page, "#mer", "15.00 dB");
    assert.equal(await color(page, "#mer"), colors.normal);
    await close(page);
});

test("upright and across, the page fits without scrolling, its figures large", async () => {
    await harness.send("connect");
    await harness.send("peak on");
    await harness.send("mer -123 4");
    for (const [name, device] of [["portrait", portrait], ["landscape", landscape]]) {
        const page = await open(device);
        await waitForText(page, "#mer", "-12.30 dB");
        await page.waitForFunction(() => document.querySelectorAll("#chart text").length > 0, null,
            { timeout: patience });
        await page.screenshot({ path: join(options.keep, `${name}.png`) });
        const layout = await page.evaluate(() => {
            const box = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
            const ink = (id) => {
                const range = document.createRange();
                range.selectNodeContents(document.getElementById(id));
                return range.getBoundingClientRect().toJSON();
            };
            const px = (id) => parseFloat(getComputedStyle(document.getElementById(id)).fontSize);
            const root = document.scrollingElement;
            return {
                scroll: [root.scrollWidth, root.scrollHeight],
                view: [innerWidth, innerHeight],
                boxes: ["mer", "average", "peak", "headline", "detail", "trend", "tone"].map((id) => [id, box(id)]),
                marks: [...document.querySelectorAll("#chart text")].map((t) => t.getBoundingClientRect().toJSON()),
                mer: ink("mer"),
                figurePx: px("mer"),
                headlinePx: px("headline"),
            };
        });
        assert.deepEqual(layout.scroll, layout.view, `${name}: the page scrolls`);
        for (const [id, b] of layout.boxes) {
            assert.ok(b.left >= 0 && b.top >= 0 && b.right <= layout.view[0] && b.bottom <= layout.view[1],
                `${name}: #${id} leaves the viewport: ${JSON.stringify(b)}`);
        }
        // The widest figure spans most of the width upright; across, the
        // two figures take a third of the height.
        const [width, height] = layout.view;
        if (name === "portrait") assert.ok(layout.mer.width >= 0.75 * width, `${name}: MER ${layout.mer.width} px wide`);
        else assert.ok(layout.figurePx >= 0.15 * height, `${name}: figures of ${layout.figurePx} px`);
        assert.ok(layout.mer.left >= 0 && layout.mer.right <= width, `${name}: the MER is cut`);
        // The trend's labels apart by at least half a line, however short
        // the chart.
        const marks = layout.marks.sort((a, b) => a.top - b.top);
        for (let i = 1; i < marks.length; ++i) {
            assert.ok(marks[i].top - marks[i - 1].bottom >= marks[i].height / 2,
                `${name}: the trend's labels crowd: ${JSON.stringify(marks)}`);
        }
        // The line under them at least half as tall as their digits.
        assert.ok(layout.headlinePx >= layout.figurePx / 2, `${name}: headline of ${layout.headlinePx} px`);
        await close(page);
    }
    await harness.send("peak off");
});

// From the meter's publishing of a snapshot to the page's putting its MER on
// screen, on the machine clock both read: printed, never asserted.
if (options.measure) {
    test("publish to draw, measured", async () => {
        const page = await open();
        await harness.send("connect");
        await harness.send("log on");
        const count = 100;
        for (let i = 0; i < count; ++i) {
            await harness.send(`mer ${100 + i}`);
            await new Promise((resolve) => setTimeout(resolve, 100));
        }
        await waitForText(page, "#mer", `${((100 + count - 1) / 10).toFixed(2)} dB`);
        await harness.send("log off");
        const drawn = await page.evaluate(() => window.drawnAt);
        const drawnIn = [];
        const paintedBy = [];
        for (const p of harness.published) {
            const d = drawn.find((entry) => entry.mer === p.mer && entry.at >= p.at);
            if (!d || !/^1[0-9]\.\d0 dB$/.test(p.mer)) continue;
            drawnIn.push(d.at - p.at);
            if (d.painted) paintedBy.push(d.painted - p.at);
        }
        const line = (what, delays) => {
            delays.sort((a, b) => a - b);
            const at = (q) => delays[Math.min(delays.length - 1, Math.floor(q * delays.length))].toFixed(1);
            return `${what} over ${delays.length} snapshots at 10 a second: median ${at(0.5)} ms, ` +
                `95th percentile ${at(0.95)} ms, slowest ${delays[delays.length - 1].toFixed(1)} ms`;
        };
        console.log(line("publish to drawn", drawnIn));
        console.log(line("publish to the next frame after it", paintedBy));
        await close(page);
    });
}
