// The dish view on a phone: draws each snapshot the meter streams, says when
// the stream has stopped and reconnects by itself, and plays the alignment
// tone after a tap.
"use strict";

(function () {
    // Longer than this without a message, the meter has stopped sharing or
    // gone: it sends its last snapshot again within a second of quiet.
    const silenceMs = 3000;
    const reconnectMs = 2000;
    const stoppedText = "Sharing stopped";
    const reconnectingText = "Reconnecting\u2026";
    const svgNs = "http://www.w3.org/2000/svg";

    const $ = (id) => document.getElementById(id);
    const page = {
        dish: $("dish"),
        mer: $("mer"),
        average: $("average"),
        merCaption: $("merCaption"),
        averageCaption: $("averageCaption"),
        progress: $("progress"),
        peak: $("peak"),
        peakWord: $("peakWord"),
        peakValue: $("peakValue"),
        band: $("band"),
        headline: $("headline"),
        detail: $("detail"),
        chart: $("chart"),
        address: $("address"),
        tone: $("tone"),
    };

    const colorClasses = ["color-normal", "color-filling", "color-settled", "color-muted"];

    function setColor(element, name) {
        const wanted = "color-" + (colorClasses.includes("color-" + name) ? name : "normal");
        for (const c of colorClasses) element.classList.toggle(c, c === wanted);
    }

    function setText(element, text) {
        const value = text == null ? "" : String(text);
        if (element.textContent !== value) element.textContent = value;
    }

    // --- drawing ---------------------------------------------------------

    let latest = null; // the last snapshot received
    let stopped = false;
    let framePending = false;

    function requestDraw() {
        if (framePending) return;
        framePending = true;
        requestAnimationFrame(() => {
            framePending = false;
            draw();
        });
    }

    function draw() {
        const s = latest;
        const dish = page.dish;
        dish.classList.toggle("waiting", !s);
        dish.classList.toggle("stopped", stopped);
        if (s) {
            dish.classList.toggle("no-figures", !s.figures);
            if (s.figures) drawFigures(s);
            setText(page.address, s.address);
        }
        if (stopped) {
            setText(page.headline, stoppedText);
            setText(page.detail, reconnectingText);
            page.band.classList.add("alert");
        } else if (s) {
            setText(page.headline, s.headline);
            setText(page.detail, s.detail);
            page.band.classList.toggle("alert", Boolean(s.alert) && Boolean(s.figures));
        }
        // Last: the chart takes the room the texts above leave it.
        drawChart();
        tone.update();
    }

    function drawChart() {
        if (latest) drawTrend(latest.trend, stopped || latest.merColor === "muted");
    }

    function drawFigures(s) {
        setText(page.mer, s.mer);
        setText(page.average, s.average);
        setColor(page.mer, s.merColor);
        setColor(page.average, s.averageColor);
        setText(page.merCaption, s.merCaption);
        setText(page.averageCaption, s.averageCaption);
        setText(page.progress, s.averageProgress);
        const word = String(s.peak || "");
        const space = word.indexOf(" ");
        setText(page.peakWord, space >= 0 ? word.slice(0, space) : word);
        setText(page.peakValue, space >= 0 ? word.slice(space + 1) : "");
        setColor(page.peak, s.peakColor);
        page.peak.classList.toggle("absent", word === "");
        page.peak.setAttribute("aria-label", word);
        page.mer.setAttribute("aria-label", (stopped ? stoppedText + ": " : "") + (s.merDescription || ""));
        page.average.setAttribute(
            "aria-label", (stopped ? stoppedText + ": " : "") + (s.averageDescription || ""));
    }

    function svg(name, attributes) {
        const element = document.createElementNS(svgNs, name);
        for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
        return element;
    }

    // The chart as the dish view draws it: the grid's vertical lines at four
    // intervals, a horizontal line and a label at each mark of the y axis,
    // the line and its dots.
    function drawTrend(trend, muted) {
        const chart = page.chart;
        const box = chart.parentElement.getBoundingClientRect();
        const width = Math.max(1, Math.round(box.width));
        const height = Math.max(1, Math.round(box.height));
        chart.setAttribute("viewBox", "0 0 " + width + " " + height);
        chart.classList.toggle("muted", muted);
        while (chart.firstChild) chart.removeChild(chart.firstChild);
        if (!trend) return;
        let ticks = Array.isArray(trend.ticks) ? trend.ticks : [];
        const points = Array.isArray(trend.points) ? trend.points : [];
        // A label's height, from a typical one.
        const probe = svg("text", { class: "label" });
        probe.textContent = "00.00 dB";
        chart.appendChild(probe);
        const labelHeight = probe.getBBox().height;
        chart.removeChild(probe);
        // Where the labels of the marks would crowd on this height: every
        // second (or third...) of them, so that the rest keep even steps.
        if (ticks.length > 1 && labelHeight > 0) {
            const spacing = (height * Math.abs(ticks[1].value - ticks[0].value)) / (trend.maxY - trend.minY || 1);
            const every = Math.ceil((1.5 * labelHeight) / Math.max(spacing, 1e-6));
            if (every > 1) ticks = ticks.filter((_, i) => i % every === 0);
        }
        // The labels' column: measured from the texts themselves.
        const labels = ticks.map((tick) => {
            const text = svg("text", { class: "label", "text-anchor": "end", "dominant-baseline": "central" });
            text.textContent = tick.text;
            chart.appendChild(text);
            return text;
        });
        let labelWidth = 0;
        let lineHeight = labelHeight;
        for (const text of labels) {
            const b = text.getBBox();
            labelWidth = Math.max(labelWidth, b.width);
            lineHeight = Math.max(lineHeight, b.height);
        }
        const dot = 4;
        const inset = dot + 0.5;
        const gap = labelWidth > 0 ? Math.max(4, lineHeight / 4) : 0;
        const left = inset + (labelWidth > 0 ? 2 + labelWidth + gap : 0);
        const top = Math.max(inset, Math.ceil(lineHeight / 2) + 0.5);
        const plot = { left: left, top: top, right: width - inset, bottom: height - top };
        if (plot.right <= plot.left || plot.bottom <= plot.top) return;
        const spanX = trend.maxX - trend.minX || 1;
        const spanY = trend.maxY - trend.minY || 1;
        const xOf = (x) => plot.left + ((x - trend.minX) / spanX) * (plot.right - plot.left);
        const yOf = (y) => plot.bottom - ((y - trend.minY) / spanY) * (plot.bottom - plot.top);
        const sharp = (v) => Math.floor(v) + 0.5;
        const grid = svg("g", { class: "grid" });
        for (let i = 0; i <= 4; ++i) {
            const x = sharp(plot.left + ((plot.right - plot.left) * i) / 4);
            grid.appendChild(svg("line", { x1: x, y1: plot.top, x2: x, y2: plot.bottom }));
            if (ticks.length) continue;
            const y = sharp(plot.top + ((plot.bottom - plot.top) * i) / 4);
            grid.appendChild(svg("line", { x1: plot.left, y1: y, x2: plot.right, y2: y }));
        }
        ticks.forEach((tick, i) => {
            const y = yOf(tick.value);
            grid.appendChild(svg("line", { x1: plot.left, y1: sharp(y), x2: plot.right, y2: sharp(y) }));
            labels[i].setAttribute("x", 2 + labelWidth);
            labels[i].setAttribute("y", y);
        });
        chart.insertBefore(grid, chart.firstChild);
        const placed = points.map((p) => [xOf(p[0]), yOf(p[1])]);
        if (!placed.length) return;
        chart.appendChild(svg("polyline", { class: "line", points: placed.map((p) => p.join(",")).join(" ") }));
        for (const p of placed) chart.appendChild(svg("circle", { class: "dot", cx: p[0], cy: p[1], r: dot }));
    }

    // The box's size follows the texts and the viewport: drawn again for
    // whatever size it ends up with.
    new ResizeObserver(drawChart).observe(page.chart.parentElement);

    // --- the stream --------------------------------------------------------

    let socket = null;
    let heardAt = 0;
    let retry = 0;

    function streamAddress() {
        return (location.protocol === "https:" ? "wss://" : "ws://") + location.host
            + location.pathname.replace(/\/?$/, "/") + "live";
    }

    function connect() {
        retry = 0;
        const ws = new WebSocket(streamAddress());
        socket = ws;
        heardAt = performance.now();
        ws.onmessage = (event) => {
            if (socket !== ws || typeof event.data !== "string") return;
            let snapshot;
            try {
                snapshot = JSON.parse(event.data);
            } catch (e) {
                return;
            }
            if (!snapshot || typeof snapshot !== "object") return;
            heardAt = performance.now();
            latest = snapshot;
            stopped = false;
            requestDraw();
        };
        ws.onclose = () => {
            if (socket === ws) lost();
        };
    }

    // The stream has closed or gone quiet: said in the band, tried again.
    function lost() {
        const ws = socket;
        socket = null;
        if (ws) {
            ws.onmessage = ws.onclose = null;
            ws.close();
        }
        if (!stopped) {
            stopped = true;
            requestDraw();
        }
        if (!retry) retry = setTimeout(connect, reconnectMs);
    }

    setInterval(() => {
        if (socket && performance.now() - heardAt > silenceMs) lost();
    }, 250);

    // --- the tone ----------------------------------------------------------

    // The meter's alignment tone: beeps whose pitch follows the MER, five a
    // second, and while the link is down a call of two falling notes every
    // two seconds.
    const Tone = {
        lowestPitch: 300,
        highestPitch: 1500,
        pitchPerDb: 60,
        period: 0.2,
        beep: 0.08,
        fade: 0.005,
        cueHigh: 880,
        cueLow: 660,
        cuePeriod: 2,
        cueNote: 0.14,
        cueGap: 0.06,
        cueFade: 0.015,
        amplitude: 0.5,
    };

    function pitchOf(merDb) {
        const pitch = Tone.lowestPitch + Tone.pitchPerDb * merDb;
        if (Number.isNaN(pitch)) return Tone.lowestPitch;
        return Math.min(Tone.highestPitch, Math.max(Tone.lowestPitch, pitch));
    }

    const tone = {
        context: null,
        timer: 0,
        kind: "none", // what is wanted now: "beeps", "call" or "none"
        pitch: 0,
        nextAt: 0, // where the next cycle starts, on the context's clock
        notes: [], // scheduled notes: { osc, gain, start, end, fade }

        // What the tone follows: the meter's link state and MER, or the
        // call while the stream is lost (no current data).
        wanted() {
            if (stopped) return { kind: "call" };
            if (!latest) return { kind: "none" };
            if (latest.linkDown) return { kind: "call" };
            const mer = latest.toneMer;
            if (typeof mer === "number" && mer >= 0) return { kind: "beeps", pitch: pitchOf(mer) };
            return { kind: "none" };
        },

        start() {
            const Context = window.AudioContext || window.webkitAudioContext;
            if (!Context) return;
            this.context = new Context();
            this.context.resume();
            this.kind = "none";
            this.nextAt = 0;
            page.tone.setAttribute("aria-pressed", "true");
            this.update();
            this.timer = setInterval(() => this.schedule(), 25);
        },

        stop() {
            clearInterval(this.timer);
            this.timer = 0;
            const context = this.context;
            this.context = null;
            this.notes = [];
            if (context) context.close();
            page.tone.setAttribute("aria-pressed", "false");
        },

        update() {
            if (!this.context) return;
            const want = this.wanted();
            if (want.kind !== this.kind) {
                // The kind changes at once: what sounds fades out, what was
                // to come is dropped, the new kind starts now.
                this.cut();
                this.kind = want.kind;
                this.nextAt = 0;
            }
            // A new pitch is heard from the next beep on.
            if (want.kind === "beeps") this.pitch = want.pitch;
            this.schedule();
        },

        cut() {
            const now = this.context.currentTime;
            for (const note of this.notes) {
                if (note.start >= now) {
                    note.osc.stop();
                    continue;
                }
                if (note.end <= now) continue;
                const until = Math.min(note.end, now + note.fade);
                note.gain.gain.cancelScheduledValues(now);
                note.gain.gain.setValueAtTime(note.gain.gain.value, now);
                note.gain.gain.linearRampToValueAtTime(0, until);
                note.osc.stop(until);
            }
            this.notes = [];
        },

        note(pitch, start, length, fade) {
            const context = this.context;
            const osc = context.createOscillator();
            const gain = context.createGain();
            osc.type = "sine";
            osc.frequency.value = pitch;
            gain.gain.setValueAtTime(0, start);
            gain.gain.linearRampToValueAtTime(Tone.amplitude, start + fade);
            gain.gain.setValueAtTime(Tone.amplitude, start + length - fade);
            gain.gain.linearRampToValueAtTime(0, start + length);
            osc.connect(gain).connect(context.destination);
            osc.start(start);
            osc.stop(start + length);
            this.notes.push({ osc: osc, gain: gain, start: start, end: start + length, fade: fade });
        },

        schedule() {
            const context = this.context;
            if (!context || this.kind === "none") return;
            const now = context.currentTime;
            this.notes = this.notes.filter((note) => note.end > now);
            if (this.nextAt < now) this.nextAt = now + 0.01;
            while (this.nextAt < now + 0.1) {
                const at = this.nextAt;
                if (this.kind === "call") {
                    this.note(Tone.cueHigh, at, Tone.cueNote, Tone.cueFade);
                    this.note(Tone.cueLow, at + Tone.cueNote + Tone.cueGap, Tone.cueNote, Tone.cueFade);
                    this.nextAt = at + Tone.cuePeriod;
                } else {
                    this.note(this.pitch, at, Tone.beep, Tone.fade);
                    this.nextAt = at + Tone.period;
                }
            }
        },
    };

    page.tone.addEventListener("click", () => {
        if (tone.context) tone.stop();
        else tone.start();
    });

    connect();
})();
