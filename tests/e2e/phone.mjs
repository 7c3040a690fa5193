// A phone for test_share_sheet.py: Debian's Chromium at a phone's size,
// driven by playwright-core, one JSON command a line on standard input and
// one JSON answer a line on standard output ({"ok": ...} or {"error": ...}).
//
//   node phone.mjs --modules NODE_MODULES --chromium PATH
//
// Commands:
//   {"open": URL}                      a new phone's page at URL
//   {"text": SELECTOR, "is": TEXT}     waits until the element says TEXT
//   {"tap": SELECTOR}                  taps the element
//   {"contexts": true}                 how many AudioContexts the page made
//   {"screenshot": PATH}               the page as the phone shows it
// A wait that runs out answers with what the element said instead.
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const { chromium } = createRequire(join(resolve(options.modules), "/"))("playwright-core");

// An upper bound for every wait, never a measure: long enough for the
// page's 3 s of silence and a loaded machine.
const patience = 20000;
const phone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };

// Before the page's own script: every AudioContext it makes is counted.
function countAudioContexts() {
    window.audioContexts = 0;
    const Original = window.AudioContext;
    window.AudioContext = class extends Original {
        constructor(...args) {
            super(...args);
            window.audioContexts += 1;
        }
    };
}

const browser = await chromium.launch({
    executablePath: options.chromium,
    headless: true,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync"],
});
let page = null;
const errors = [];

const commands = {
    async open(command) {
        await page?.context().close();
        const context = await browser.newContext(phone);
        await context.addInitScript(countAudioContexts);
        page = await context.newPage();
        page.on("pageerror", (error) => errors.push(error.message));
        const answer = await page.goto(command.open);
        return answer?.status();
    },
    async text(command) {
        try {
            await page.waitForFunction(([s, w]) => document.querySelector(s)?.textContent === w,
                [command.text, command.is], { timeout: patience });
        } catch (error) {
            const shown = await page.locator(command.text).textContent().catch(() => null);
            throw new Error(`${command.text} said ${JSON.stringify(shown)}, not ${JSON.stringify(command.is)}`);
        }
        return command.is;
    },
    async tap(command) {
        await page.locator(command.tap).tap({ timeout: patience });
        return true;
    },
    async contexts() {
        return page.evaluate(() => window.audioContexts);
    },
    async screenshot(command) {
        await page.screenshot({ path: command.screenshot });
        return command.screenshot;
    },
};

for await (const line of createInterface({ input: process.stdin })) {
    const command = JSON.parse(line);
    const name = Object.keys(commands).find((key) => key in command);
    let answer;
    try {
        if (!name) throw new Error("no such command: " + line);
        if (name !== "open" && !page) throw new Error("no page open");
        answer = { ok: await commands[name](command) };
        if (errors.length) answer = { error: "the page threw: " + errors.join("; ") };
    } catch (error) {
        answer = { error: error.message };
    }
    process.stdout.write(JSON.stringify(answer) + "\n");
}
await browser.close();
