// The live telemetry page: builds the message table from the catalogue, applies the server's updates
// from the event stream, keeps each signal's recent points (the server's history fills in the past of
// a signal added to a chart) and draws the chosen ones with uPlot.
"use strict";

(function () {
  const HISTORY_SECONDS_PLOTTED = 600;   // the longest window, and the server's history
  const HISTORY_SECONDS_OTHER = 30;      // so a signal added to a plot shows its recent past
  const COLOURS = ["#2a6fdb", "#d9480f", "#2b8a3e", "#862e9c", "#e67700", "#0b7285", "#c2255c", "#5c940d"];

  const byId = (id) => document.getElementById(id);
  const catalogue = { messages: [] };
  const signals = new Map();      // "message.signal" -> signal state
  const messageRows = [];         // per message index: { row, cells, signalKeys, count, lastTime }
  const databaseRows = [];        // with several databases, the row that heads each one's messages
  const charts = [];
  let selectedChart = null;
  let serverNow = 0;
  let paused = false;
  let windowSeconds = Number(byId("window").value);
  let renderPending = false;
  let updates = 0;

  // "ams_status.soc"; on a page of several databases "second_bus.drive_state.torque_limit".
  function keyOf(message, signal) { return (message.database ? message.database + "." : "") + message.name + "." + signal.name; }

  // Values in the signal's own precision (the decimals of its scale and offset; a float signal,
  // whose decimals are null, in shortest form) and unit.
  function fixedValue(value, signal) {
    return typeof signal.decimals === "number" ? value.toFixed(signal.decimals) : String(value);
  }
  function formatValue(value, signal) {
    if (value === null || value === undefined) return "–";
    if (!signal) return String(Number(value.toPrecision(10)));
    return fixedValue(value, signal) + (signal.unit ? " " + signal.unit : "");
  }

  function isOutOfRange(value, signal) { return value < signal.min || value > signal.max; }

  const pad = (n, width = 2) => String(n).padStart(width, "0");
  // ISO 8601 in local time: "2026-12-22", "14:03:07", "14:03:07.250".
  function isoDate(seconds) {
    const d = new Date(seconds * 1000);
    return d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate());
  }
  function isoTime(seconds, withMilliseconds) {
    const d = new Date(seconds * 1000);
    const time = pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":" + pad(d.getSeconds());
    return withMilliseconds ? time + "." + pad(d.getMilliseconds(), 3) : time;
  }
  function isoDateTime(seconds) { return isoDate(seconds) + " " + isoTime(seconds, true); }

  // Axis numbers with as many decimals as the step between ticks needs, never in a locale's format.
  function axisNumber(value, step) {
    const decimals = step > 0 ? Math.min(9, Math.max(0, -Math.floor(Math.log10(step) + 1e-9))) : 0;
    return value.toFixed(decimals);
  }

  function formatRate(rate) { return rate > 0 ? (rate >= 100 ? rate.toFixed(0) : rate.toFixed(1)) : "–"; }

  function formatAge(age) {
    if (!(age >= 0)) return "–";
    return age < 10 ? age.toFixed(2) : age < 100 ? age.toFixed(1) : age.toFixed(0);
  }

  // As candump writes them: 3 hex digits, 8 for an extended identifier.
  function hexId(message) { return "0x" + message.id.toString(16).padStart(message.extended ? 8 : 3, "0"); }

  function cell(row, className, text) {
    const td = row.insertCell();
    if (className) td.className = className;
    if (text !== undefined) td.textContent = text;
    return td;
  }

  // ---- message table ------------------------------------------------------------------------

  function buildTable() {
    const body = byId("message-rows");
    catalogue.messages.forEach((message, index) => {
      // Several databases: each one's messages under a row that names it.
      if (message.database && (index === 0 || catalogue.messages[index - 1].database !== message.database)) {
        const heading = body.insertRow();
        heading.className = "database-row";
        heading.dataset.database = message.database;
        const name = cell(heading, "", "database " + message.database);
        name.colSpan = 8;
        databaseRows.push({ row: heading, database: message.database });
      }
      const row = body.insertRow();
      row.className = "message-row";
      row.dataset.message = message.name;
      if (message.database) row.dataset.database = message.database;
      const name = cell(row, "fold", message.name);
      name.title = "Fold or unfold the signals";
      name.addEventListener("click", () => { entry.folded = !entry.folded; row.classList.toggle("folded", entry.folded); applyFilter(); });
      cell(row, "", hexId(message));
      const bus = cell(row, "bus", "");
      cell(row, "num", "");
      const rate = cell(row, "num rate", "–");
      const age = cell(row, "num age", "–");
      const count = cell(row, "num count", "0");
      cell(row, "", "");
      const entry = { message, row, bus, rate, age, count, signalRows: [], received: false, lastTime: 0, folded: false };
      message.signals.forEach((signal, signalIndex) => {
        const key = keyOf(message, signal);
        const signalRow = body.insertRow();
        signalRow.className = "signal-row";
        signalRow.dataset.signal = key;
        cell(signalRow, "", signal.name + (signal.mux === "selector" ? " (selector)" : ""));
        cell(signalRow, "", typeof signal.mux === "number" ? "mux " + signal.mux : "");
        cell(signalRow, "", "");
        const value = cell(signalRow, "num value", "–");
        value.dataset.signal = key;
        cell(signalRow, "", ""); cell(signalRow, "", ""); cell(signalRow, "", "");
        const add = document.createElement("button");
        add.type = "button";
        add.className = "plot-add";
        add.textContent = "+";
        add.title = "Add " + key + " to the selected chart";
        add.dataset.plot = key;
        add.addEventListener("click", () => addToChart(key));
        cell(signalRow, "", "").appendChild(add);
        signals.set(key, { key, message: index, index: signalIndex, signal, row: signalRow, valueCell: value,
                           times: [], values: [], plotted: 0, lastValue: null, historyAsked: false,
                           valueNames: new Map(signal.values || []) });
        entry.signalRows.push({ row: signalRow, name: signal.name.toLowerCase(), key });
      });
      messageRows.push(entry);
    });
    applyFilter();
  }

  function applyFilter() {
    const query = byId("search").value.trim().toLowerCase();
    const onlyReceived = byId("only-received").checked;
    // "0x00a", "0xa" and "0xA" all name ams_status's identifier; up to 8 digits an extended one.
    const wantedId = /^0x[0-9a-f]{1,8}$/.test(query) ? parseInt(query, 16) : -1;
    for (const entry of messageRows) {
      const name = entry.message.name.toLowerCase();
      const messageMatches = !query || name.includes(query) || entry.message.id === wantedId;
      let anySignal = false;
      for (const signalRow of entry.signalRows) {
        const show = messageMatches || signalRow.name.includes(query);
        anySignal = anySignal || show;
        // A folded message still shows the signals a search names.
        const folded = entry.folded && !(query && show && !messageMatches);
        signalRow.row.hidden = !show || folded || (onlyReceived && !entry.received);
      }
      entry.row.hidden = !(messageMatches || anySignal) || (onlyReceived && !entry.received);
    }
    for (const heading of databaseRows) {
      heading.row.hidden = messageRows.every((entry) => entry.row.hidden || entry.message.database !== heading.database);
    }
  }

  // ---- updates from the stream ------------------------------------------------------------------

  function trimHistory(state) {
    const keep = state.plotted > 0 ? HISTORY_SECONDS_PLOTTED : HISTORY_SECONDS_OTHER;
    const cutoff = serverNow - keep;
    let drop = 0;
    while (drop < state.times.length && state.times[drop] < cutoff) drop++;
    // Trim in batches: shifting arrays on every update would cost more than the points do.
    if (drop > 64 || (drop > 0 && drop === state.times.length)) {
      state.times.splice(0, drop);
      state.values.splice(0, drop);
    }
  }

  // One line per live interface: "vcan0 · controller none (vcan: ...) · dropped 0".
  function showBuses(buses) {
    const list = byId("buses");
    while (list.children.length > buses.length) list.lastChild.remove();
    buses.forEach((bus, index) => {
      let item = list.children[index];
      if (!item) {
        item = document.createElement("li");
        item.className = "bus";
        for (const part of ["bus-name", "bus-controller", "bus-drops"]) {
          const span = document.createElement("span");
          span.className = part;
          item.appendChild(span);
        }
        list.appendChild(item);
      }
      item.dataset.bus = bus.name;
      item.children[0].textContent = bus.name;
      item.children[1].textContent = "controller " + bus.controller;
      item.children[2].textContent = "dropped " + bus.drops;
      item.children[2].classList.toggle("has-drops", bus.drops > 0);
    });
  }

  function applyUpdate(update) {
    updates++;
    serverNow = update.now;
    byId("source").textContent = update.source || "–";
    byId("bus-time").textContent = serverNow > 0 ? isoDateTime(serverNow) : "–";
    const state = byId("bus-state");
    state.textContent = update.state;
    const kind = /active|^ok$/.test(update.state) ? "ok" : /warning/.test(update.state) ? "warn"
      : /passive|off|stopped|down/.test(update.state) ? "bad" : /^replay/.test(update.state) ? "replay" : "unknown";
    state.className = "state-" + kind;
    const drops = byId("drops");
    drops.textContent = update.drops;
    drops.classList.toggle("has-drops", update.drops > 0);
    byId("frames").textContent = update.frames;
    byId("unknown").textContent = update.unknown;
    byId("short").textContent = update.short;
    byId("fd-frames").textContent = update.fd;
    showBuses(update.buses || []);

    let newlyReceived = false;
    for (const [index, count, lastTime, values, bus] of update.messages) {
      const entry = messageRows[index];
      if (!entry) continue;
      entry.bus.textContent = update.buses && update.buses[bus] ? update.buses[bus].name : "";
      if (!entry.received) { entry.received = true; newlyReceived = true; }
      entry.lastTime = lastTime;
      entry.count.textContent = count;
      values.forEach((value, signalIndex) => {
        const state = signals.get(keyOf(entry.message, entry.message.signals[signalIndex]));
        // null: not seen yet, or a float signal's NaN or infinity, which JSON has no number for.
        if (value === null && state.lastValue !== null) {
          state.lastValue = null;
          state.valueCell.textContent = formatValue(null, state.signal);
          state.valueCell.classList.remove("out-of-range");
          state.valueCell.title = "no finite number";
        }
        if (value !== null && state.lastValue !== value) {
          state.lastValue = value;
          // The database's name of the value beside it: "3 (driving)".
          const name = state.valueNames.get(value);
          state.valueCell.textContent = formatValue(value, state.signal) + (name === undefined ? "" : " (" + name + ")");
          const outside = isOutOfRange(value, state.signal);
          state.valueCell.classList.toggle("out-of-range", outside);
          state.valueCell.title = outside ? "outside " + state.signal.min + " … " + state.signal.max : "";
        }
      });
    }
    update.rates.forEach((rate, index) => {
      const entry = messageRows[index];
      if (!entry || !entry.received) return;
      entry.rate.textContent = formatRate(rate);
      const age = serverNow - entry.lastTime;
      entry.age.textContent = formatAge(age);
      entry.row.classList.toggle("stale", rate === 0 || age > 5 / Math.max(rate, 0.2));
      // Overdue: more than two of its cycle times since the message was last seen.
      entry.row.classList.toggle("overdue", entry.message.cycle > 0 && age * 1000 > 2 * entry.message.cycle);
    });
    for (const [index, signalIndex, points] of update.series) {
      const message = catalogue.messages[index];
      if (!message) continue;
      const state = signals.get(keyOf(message, message.signals[signalIndex]));
      for (let i = 0; i + 1 < points.length; i += 2) {
        const time = points[i];
        const last = state.times.length ? state.times[state.times.length - 1] : -Infinity;
        // Time ran backwards (a replay started over): begin the series afresh.
        if (time < last) { state.times.length = 0; state.values.length = 0; }
        state.times.push(time);
        state.values.push(points[i + 1]);
      }
    }
    for (const state of signals.values()) if (state.times.length) trimHistory(state);
    // A full update (after joining, or after falling behind) carries no series: the plots keep their
    // past and show a gap; a server that starts over shows as time running backwards, above.
    if (newlyReceived) applyFilter();
    scheduleRender();
  }

  function connect() {
    const streamState = byId("stream-state");
    const events = new EventSource("events");
    events.onopen = () => { streamState.textContent = "live"; streamState.className = "stream-live"; };
    events.onerror = () => {
      streamState.textContent = events.readyState === EventSource.CLOSED ? "lost" : "reconnecting";
      streamState.className = events.readyState === EventSource.CLOSED ? "stream-lost" : "stream-connecting";
      if (events.readyState === EventSource.CLOSED) setTimeout(connect, 2000);
    };
    events.onmessage = (event) => applyUpdate(JSON.parse(event.data));
  }

  // The server's history of a signal, before the points this page has of it.
  function fetchHistory(state) {
    if (state.historyAsked) return;
    state.historyAsked = true;
    fetch("api/history?message=" + state.message + "&signal=" + state.index)
      .then((response) => (response.ok ? response.json() : null))
      .then((history) => {
        if (!history) return;
        const first = state.times.length ? state.times[0] : Infinity;
        const times = [], values = [];
        for (let i = 0; i + 1 < history.points.length; i += 2) {
          if (history.points[i] >= first) break;
          times.push(history.points[i]);
          values.push(history.points[i + 1]);
        }
        state.times = times.concat(state.times);
        state.values = values.concat(state.values);
        for (const chart of charts) if (chart.keys.includes(state.key)) renderChart(chart);
      })
      .catch(() => { state.historyAsked = false; });
  }

  // ---- charts -----------------------------------------------------------------------------------

  function selectChart(chart) {
    selectedChart = chart;
    for (const other of charts) other.element.classList.toggle("selected", other === chart);
  }

  function newChart() {
    const element = document.createElement("div");
    element.className = "chart";
    const head = document.createElement("div");
    head.className = "chart-head";
    const title = document.createElement("span");
    title.className = "title";
    title.textContent = "chart " + (charts.length + 1);
    const zoomed = document.createElement("span");
    zoomed.className = "zoomed";
    const csv = document.createElement("button");
    csv.type = "button";
    csv.className = "csv";
    csv.textContent = "Download csv";
    csv.title = "The chart's visible time window as a csv file";
    const close = document.createElement("button");
    close.type = "button";
    close.textContent = "Remove chart";
    head.append(title, zoomed, csv, close);
    const area = document.createElement("div");
    area.className = "chart-area";
    const empty = document.createElement("div");
    empty.className = "chart-empty";
    empty.textContent = "Add signals with + in the table";
    area.appendChild(empty);
    element.append(head, area);
    byId("charts").appendChild(element);
    const chart = { element, area, zoomedLabel: zoomed, keys: [], plot: null, following: true, points: 0 };
    element.addEventListener("mousedown", () => selectChart(chart));
    close.addEventListener("click", (event) => { event.stopPropagation(); removeChart(chart); });
    csv.addEventListener("click", (event) => { event.stopPropagation(); downloadCsv(chart); });
    charts.push(chart);
    selectChart(chart);
    return chart;
  }

  function removeChart(chart) {
    for (const key of chart.keys) setPlotted(key, -1, null);
    if (chart.plot) chart.plot.destroy();
    chart.element.remove();
    charts.splice(charts.indexOf(chart), 1);
    if (selectedChart === chart) selectChart(charts[charts.length - 1] || null);
  }

  function setPlotted(key, change, colour) {
    const state = signals.get(key);
    state.plotted += change;
    state.row.classList.toggle("plotted", state.plotted > 0);
    if (colour) state.row.style.setProperty("--plot-colour", colour);
  }

  function addToChart(key) {
    const chart = selectedChart || newChart();
    if (chart.keys.includes(key)) return;
    chart.keys.push(key);
    setPlotted(key, 1, COLOURS[(chart.keys.length - 1) % COLOURS.length]);
    fetchHistory(signals.get(key));
    rebuildPlot(chart);
  }

  // The rows of the chart's visible window: ISO time, then each signal (empty where it has no sample).
  function csvText(chart) {
    if (!chart.plot) return "";
    const data = chart.plot.data;
    const { min, max } = chart.plot.scales.x;
    const quote = (text) => (/[",\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text);
    const lines = [["time", "unix_time"].concat(chart.keys).map(quote).join(",")];
    for (let i = 0; i < data[0].length; i++) {
      const t = data[0][i];
      if (t < min || t > max) continue;
      const row = [isoDateTime(t), t.toFixed(6)];
      chart.keys.forEach((key, k) => {
        const v = data[k + 1][i];
        row.push(v === null || v === undefined ? "" : fixedValue(v, signals.get(key).signal));
      });
      lines.push(row.join(","));
    }
    return lines.join("\n") + "\n";
  }

  function downloadCsv(chart) {
    const text = csvText(chart);
    if (!text) return;
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([text], { type: "text/csv" }));
    link.download = "vx-can-" + isoDate(serverNow) + "T" + isoTime(serverNow).replace(/:/g, "") + ".csv";
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  function plotWidth(chart) { return Math.max(300, chart.element.clientWidth - 16); }

  function rebuildPlot(chart) {
    if (chart.plot) chart.plot.destroy();
    chart.area.textContent = "";
    const series = [{ label: "time", value: (u, t) => (t === null || t === undefined ? "–" : isoDateTime(t)) }].concat(
      chart.keys.map((key, i) => ({
        label: key, stroke: COLOURS[i % COLOURS.length], width: 1.5, spanGaps: true,
        value: (u, v) => (v === null || v === undefined ? "–" : formatValue(v, signals.get(key).signal)),
      })));
    const units = [...new Set(chart.keys.map((key) => signals.get(key).signal.unit || ""))].filter((u) => u);
    const options = {
      width: plotWidth(chart), height: 240, series,
      scales: { x: { time: true } },
      axes: [
        {
          // ISO times; the date under the first tick and where the day changes.
          values: (u, ticks, axis, space, step) => ticks.map((t, i) => {
            const time = isoTime(t, step < 1);
            return i === 0 || isoDate(t) !== isoDate(ticks[i - 1]) ? time + "\n" + isoDate(t) : time;
          }),
        },
        { label: units.length === 1 ? units[0] : undefined, size: 70,
          values: (u, ticks, axis, space, step) => ticks.map((v) => axisNumber(v, step)) },
      ],
      cursor: { drag: { x: true, y: false } },
      legend: { live: true },
      hooks: {
        setSelect: [(u) => {
          // A zoom by the user (a drag over the plot) stops following the live edge until a double-click.
          if (u.select.width > 0) { chart.following = false; chart.zoomedLabel.textContent = "zoomed"; }
        }],
      },
    };
    chart.plot = new uPlot(options, chartData(chart), chart.area);
    chart.plot.over.addEventListener("dblclick", () => {
      chart.following = true;
      chart.zoomedLabel.textContent = "";
      renderChart(chart);
    });
    renderChart(chart);
  }

  // The chart's signals on one time axis (uPlot wants aligned columns).
  function chartData(chart) {
    const tables = chart.keys.map((key) => {
      const state = signals.get(key);
      return [state.times, state.values];
    });
    if (tables.length === 0) return [[]];
    const data = tables.length === 1 ? [tables[0][0].slice(), tables[0][1].slice()] : uPlot.join(tables);
    chart.points = data[0].length;
    return data;
  }

  function renderChart(chart) {
    if (!chart.plot) return;
    chart.plot.setData(chartData(chart), false);
    if (chart.following) {
      chart.plot.setScale("x", { min: serverNow - windowSeconds, max: serverNow });
    } else {
      chart.plot.redraw(false, true);
    }
  }

  function scheduleRender() {
    if (renderPending || paused) return;
    renderPending = true;
    requestAnimationFrame(() => {
      renderPending = false;
      // Paused after this frame was asked for: the chart stays as it was at the click.
      if (paused) return;
      for (const state of messageRows) if (state.received) state.age.textContent = formatAge(serverNow - state.lastTime);
      for (const chart of charts) renderChart(chart);
    });
  }

  function setPaused(value) {
    paused = value;
    const button = byId("pause");
    button.textContent = paused ? "Resume" : "Pause";
    button.setAttribute("aria-pressed", String(paused));
    if (!paused) scheduleRender();
  }

  // ---- start --------------------------------------------------------------------------------------

  byId("search").addEventListener("input", applyFilter);
  byId("only-received").addEventListener("change", applyFilter);
  byId("fold-all").addEventListener("click", () => {
    const fold = !messageRows.every((entry) => entry.folded);
    for (const entry of messageRows) { entry.folded = fold; entry.row.classList.toggle("folded", fold); }
    byId("fold-all").textContent = fold ? "Unfold all" : "Fold all";
    applyFilter();
  });
  byId("add-chart").addEventListener("click", () => newChart());
  byId("pause").addEventListener("click", () => setPaused(!paused));
  byId("window").addEventListener("change", (event) => { windowSeconds = Number(event.target.value); scheduleRender(); });
  window.addEventListener("resize", () => {
    for (const chart of charts) if (chart.plot) chart.plot.setSize({ width: plotWidth(chart), height: 240 });
  });

  // For tests and for a look from the console.
  window.vxLive = {
    updates: () => updates,
    chartPoints: () => charts.map((chart) => chart.points),
    chartKeys: () => charts.map((chart) => chart.keys.slice()),
    chartCsv: (index) => csvText(charts[index]),
    chartRange: (index) => (charts[index].plot ? [charts[index].plot.scales.x.min, charts[index].plot.scales.x.max] : null),
    firstTime: (key) => (signals.get(key).times.length ? signals.get(key).times[0] : null),
    serverNow: () => serverNow,
  };

  fetch("api/catalog")
    .then((response) => {
      if (!response.ok) throw new Error("catalogue: HTTP " + response.status);
      return response.json();
    })
    .then((data) => {
      catalogue.messages = data.messages;
      buildTable();
      newChart();
      connect();
    })
    .catch((error) => {
      const state = byId("stream-state");
      state.textContent = String(error.message || error);
      state.className = "stream-lost";
    });
})();
