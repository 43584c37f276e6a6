// The station's page: reads status.json every 10 s and history.json every
// minute, and draws the verdict, the vessel table, the map and the plots.
//
// It reads what the program writes (docs/status.schema.json,
// docs/history.schema.json) and nothing else, always as a dotted path from
// one of a few names, so that tests/web/page_keys_test.py can check each
// path against the schemas: status and history (the documents), row (a
// member of status.stations), part (of status.health.parts), place
// (status.station_position), block (history.minutes, .hours or .days) and
// entry (a sector of history.range_24h or .range_7d). Those names hold
// nothing else, and no member is read by a computed name.
'use strict';

const REFRESH_MS = 10000;
// The station builds the history once a minute: asked more often, it would
// only say it has not changed.
const HISTORY_REFRESH_MS = 60000;
const SECTORS = 36;

const state = {
  status: null,
  history: null,
  lastAnswer: 0,        // browser time of the last status that came back
  sortKey: 'age',
  sortAscending: true,
  filter: '',
  map: null,
  layers: null,
  tilesLoaded: 0,
  tileErrors: 0,
  fitted: false,
  charts: {},
};

// ---- small helpers -------------------------------------------------------

function isNumber(value) { return typeof value === 'number' && isFinite(value); }

function el(tag, attributes, text) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

function ago(seconds) {
  if (!isNumber(seconds)) return '—';
  if (seconds < 0) seconds = 0;
  if (seconds < 90) return Math.round(seconds) + ' s';
  if (seconds < 5400) return Math.round(seconds / 60) + ' min';
  if (seconds < 172800) return Math.round(seconds / 3600) + ' h';
  return Math.round(seconds / 86400) + ' d';
}

function clock(unixSeconds) {
  return new Date(unixSeconds * 1000).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

// The station's own clock, so ages do not depend on the browser's.
function stationNow() {
  const status = state.status;
  if (!status || !isNumber(status.written)) return Date.now() / 1000;
  return status.written + (Date.now() - state.lastAnswer) / 1000;
}

// ---- geometry -------------------------------------------------------------

const EARTH_KM = 6371.0088;
const rad = (d) => d * Math.PI / 180;
const deg = (r) => r * 180 / Math.PI;

const KM_PER_NM = 1.852;

function destinationPoint(from, bearing, km) {
  const d = km / EARTH_KM;
  const lat1 = rad(from.lat);
  const lon1 = rad(from.lon);
  const b = rad(bearing);
  const lat2 = Math.asin(Math.sin(lat1) * Math.cos(d) + Math.cos(lat1) * Math.sin(d) * Math.cos(b));
  const lon2 = lon1 + Math.atan2(Math.sin(b) * Math.sin(d) * Math.cos(lat1),
                                 Math.cos(d) - Math.sin(lat1) * Math.sin(lat2));
  return [deg(lat2), ((deg(lon2) + 540) % 360) - 180];
}

// ---- reading the status ---------------------------------------------------

// The receiving station's position, where the program knows it.
function stationPosition(status) {
  const place = status.station_position;
  if (!place) return null;
  return { lat: place.latitude, lon: place.longitude, source: place.source };
}

const SHIP_TYPES = [
  [20, 29, 'Wing in ground'], [30, 30, 'Fishing'], [31, 32, 'Towing'], [33, 33, 'Dredging'],
  [34, 34, 'Diving'], [35, 35, 'Military'], [36, 36, 'Sailing'], [37, 37, 'Pleasure craft'],
  [40, 49, 'High-speed craft'], [50, 50, 'Pilot'], [51, 51, 'Search and rescue'], [52, 52, 'Tug'],
  [53, 53, 'Port tender'], [54, 54, 'Anti-pollution'], [55, 55, 'Law enforcement'],
  [58, 58, 'Medical transport'], [59, 59, 'Noncombatant'], [60, 69, 'Passenger'],
  [70, 79, 'Cargo'], [80, 89, 'Tanker'], [90, 99, 'Other'],
];

function shipType(code) {
  if (!isNumber(code)) return '';
  for (const [low, high, name] of SHIP_TYPES) if (code >= low && code <= high) return name;
  return 'Type ' + code;
}


// The table's stations as the page shows them; distance and bearing are the
// program's, from the station's position (null while it is not known).
function vesselRows(status) {
  return status.stations.map((row) => {
    const positioned = isNumber(row.latitude) && isNumber(row.longitude);
    return {
      mmsi: row.mmsi,
      name: row.name || '',
      type: shipType(row.ship_type),
      status: row.navigation_status_text || '',
      speed: row.speed,
      course: row.course,
      heading: row.heading,
      destination: row.destination || '',
      heard: row.last_heard,
      age: isNumber(row.last_heard) ? status.written - row.last_heard : undefined,
      distance: positioned && isNumber(row.distance_nm) ? row.distance_nm * KM_PER_NM : undefined,
      bearing: positioned && isNumber(row.bearing) ? row.bearing : undefined,
      positioned,
      lat: row.latitude,
      lon: row.longitude,
    };
  });
}

// ---- the verdict ----------------------------------------------------------

// The station judges its own health (status.health); the page only shows
// it, in the words "--status" uses. A document past its own expiry says
// nothing about now: the daemon has stopped or hangs, and every part is
// unknown since it was written.
const VERDICT_WORDS = { ok: 'healthy', starting: 'starting', warn: 'warning', bad: 'unhealthy' };
const STALE_REASON = 'the station is not keeping its status file up to date (is the service running?)';

const PART_TITLES = {
  receiver: 'Receiver',
  upload: 'Upload to',
  forward: 'Forwarding to',
  listen: 'Listening on',
  position: 'Station position',
  reception: 'Reception',
};

function sinceText(when) {
  if (!isNumber(when)) return '';
  return `since ${clock(when)} (${ago(Date.now() / 1000 - when)} ago)`;
}

function partTitle(part) {
  const title = PART_TITLES[part.part] || part.part;
  return part.name ? `${title} ${part.name}` : title;
}

// What the document adds to a part beside its judgement.
function partFacts(status, part) {
  if (part.part !== 'upload' || !isNumber(status.upload.last_complete)) return '';
  return `; last complete upload ${clock(status.upload.last_complete)}, ${status.upload.last_complete_stations} stations`;
}

function healthItems(status, stale) {
  return status.health.parts.map((part) => {
    if (stale) {
      return ['unknown', `${partTitle(part)}: unknown ${sinceText(status.written)}; last said ${part.level}: ${part.reason}`];
    }
    return [part.level, `${partTitle(part)}: ${part.reason}${partFacts(status, part)} — ${sinceText(part.since)}`];
  });
}

function drawVerdict() {
  const status = state.status;
  const summary = document.getElementById('verdict-summary');
  const list = document.getElementById('verdict-items');
  if (!status) {
    summary.className = 'summary bad';
    summary.textContent = 'The station does not answer.';
    return;
  }
  // In whole seconds, as the document's times and "--status" count them.
  const stale = !isNumber(status.expires) || Math.floor(Date.now() / 1000) > status.expires;
  list.replaceChildren(...healthItems(status, stale).map(([level, text]) => {
    const item = el('li', { class: level });
    item.append(el('span', { class: 'dot' }), text);
    return item;
  }));
  if (stale) {
    summary.className = 'summary unknown';
    summary.textContent = `Station unknown ${sinceText(status.written)}: ${STALE_REASON}.`;
    return;
  }
  // The station's own words: its level and, but for a healthy one, the reason.
  const level = status.health.level;
  summary.className = 'summary ' + level;
  summary.textContent = `Station ${VERDICT_WORDS[level] || level}` +
    (level === 'ok' ? '.' : `: ${status.health.reason}.`);
}

// ---- the table ------------------------------------------------------------

const COLUMNS = [
  ['name', (r) => r.name || String(r.mmsi)],
  ['mmsi', (r) => String(r.mmsi)],
  ['type', (r) => r.type],
  ['status', (r) => r.status],
  ['speed', (r) => (isNumber(r.speed) ? r.speed.toFixed(1) : '')],
  ['course', (r) => (isNumber(r.course) ? r.course.toFixed(1) : '')],
  ['heading', (r) => (isNumber(r.heading) ? String(r.heading) : '')],
  ['destination', (r) => r.destination],
  ['age', (r) => ago(r.age)],
  ['distance', (r) => (isNumber(r.distance) ? r.distance.toFixed(1) : '')],
  ['bearing', (r) => (isNumber(r.bearing) ? String(Math.round(r.bearing)) : '')],
];

function compare(a, b) {
  const key = state.sortKey;
  const x = a[key];
  const y = b[key];
  const missingX = x === undefined || x === null || x === '';
  const missingY = y === undefined || y === null || y === '';
  if (missingX || missingY) return missingX === missingY ? 0 : missingX ? 1 : -1;  // blanks last
  const order = typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y));
  return state.sortAscending ? order : -order;
}

function drawTable() {
  const rows = state.status ? vesselRows(state.status) : [];
  const needle = state.filter.trim().toLowerCase();
  const shown = rows.filter((r) => !needle ||
    [r.name, String(r.mmsi), r.type, r.status, r.destination].some((t) => t.toLowerCase().includes(needle)));
  shown.sort(compare);
  const body = document.querySelector('#vessel-table tbody');
  body.replaceChildren(...shown.map((r) => {
    const tr = el('tr', { 'data-mmsi': String(r.mmsi) });
    for (const [key, text] of COLUMNS) {
      // A station heard only in its static report has no motion to show.
      const still = !r.positioned && ['speed', 'course', 'heading'].includes(key);
      const value = still ? '' : text(r);
      const td = el('td', ['speed', 'course', 'heading', 'age', 'distance', 'bearing'].includes(key) ? { class: 'num' } : {}, value);
      if (key === 'distance' && !r.positioned) {
        td.textContent = 'no position yet';
        td.className = 'none';
      }
      tr.append(td);
    }
    return tr;
  }));
  document.getElementById('vessel-count').textContent =
    needle ? `(${shown.length} of ${rows.length})` : `(${rows.length})`;
  for (const th of document.querySelectorAll('#vessel-table th')) {
    th.classList.toggle('sorted-asc', th.dataset.key === state.sortKey && state.sortAscending);
    th.classList.toggle('sorted-desc', th.dataset.key === state.sortKey && !state.sortAscending);
  }
}

// ---- the map --------------------------------------------------------------

function setupMap(settings) {
  const note = document.getElementById('map-note');
  if (typeof L === 'undefined') {
    note.textContent = 'No map: the map library is missing (install the package libjs-leaflet).';
    return;
  }
  state.map = L.map('map', { zoomControl: true, attributionControl: true }).setView([0, 0], 2);
  const osm = /openstreetmap\.org/.test(settings.tiles);
  const tiles = L.tileLayer(settings.tiles, {
    maxZoom: 18,
    attribution: osm ? '&copy; OpenStreetMap contributors' : '',
  });
  tiles.on('tileload', () => { state.tilesLoaded += 1; showTileNote(); });
  tiles.on('tileerror', () => { state.tileErrors += 1; showTileNote(); });
  tiles.addTo(state.map);
  state.layers = {
    rings: L.layerGroup().addTo(state.map),
    week: L.layerGroup().addTo(state.map),
    day: L.layerGroup().addTo(state.map),
    vessels: L.layerGroup().addTo(state.map),
    station: L.layerGroup().addTo(state.map),
  };
  L.control.layers(null, {
    'Range, last 7 days': state.layers.week,
    'Range, last 24 hours': state.layers.day,
    'Range rings': state.layers.rings,
    Vessels: state.layers.vessels,
  }, { collapsed: true }).addTo(state.map);
}

function showTileNote() {
  const note = document.getElementById('map-note');
  if (state.tileErrors > 0 && state.tilesLoaded === 0) {
    note.textContent = 'No map tiles: this browser cannot reach the tile server (no internet?). ' +
      'Vessels, rings and range outlines are drawn all the same.';
  } else {
    note.textContent = '';
  }
}

function vesselIcon(vessel) {
  const age = isNumber(vessel.heard) ? stationNow() - vessel.heard : 0;
  // Full colour when just heard, fading to a fifth over half an hour.
  const opacity = Math.max(0.2, 1 - age / 1800);
  const direction = isNumber(vessel.heading) ? vessel.heading : isNumber(vessel.course) ? vessel.course : null;
  const shape = direction === null
    ? '<circle cx="10" cy="10" r="5"/>'
    : `<path d="M10 1 L16 18 L10 14 L4 18 Z" transform="rotate(${direction} 10 10)"/>`;
  return L.divIcon({
    className: 'vessel-marker',
    html: `<svg width="20" height="20" viewBox="0 0 20 20" style="opacity:${opacity.toFixed(2)}" fill="#0b62d6" stroke="#fff" stroke-width="1">${shape}</svg>`,
    iconSize: [20, 20],
    iconAnchor: [10, 10],
  });
}

function describe(vessel) {
  const lines = [`<b>${escapeHtml(vessel.name || String(vessel.mmsi))}</b>`, `MMSI ${vessel.mmsi}`];
  if (vessel.type) lines.push(escapeHtml(vessel.type));
  if (isNumber(vessel.speed)) lines.push(`${vessel.speed.toFixed(1)} kn`);
  if (vessel.destination) lines.push('to ' + escapeHtml(vessel.destination));
  lines.push(`heard ${ago(vessel.age)} ago`);
  return lines.join('<br>');
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

function drawMap() {
  if (!state.map || !state.status) return;
  const rows = vesselRows(state.status).filter((r) => r.positioned);
  const home = stationPosition(state.status);
  state.layers.vessels.clearLayers();
  for (const vessel of rows) {
    L.marker([vessel.lat, vessel.lon], { icon: vesselIcon(vessel), title: vessel.name || String(vessel.mmsi) })
      .bindPopup(describe(vessel)).addTo(state.layers.vessels);
  }
  state.layers.station.clearLayers();
  state.layers.rings.clearLayers();
  if (home) {
    L.marker([home.lat, home.lon], {
      icon: L.divIcon({ className: 'station-marker', iconSize: [12, 12], iconAnchor: [6, 6] }),
      title: 'This station',
    }).bindPopup('This station' + (home.source ? ` (position: ${escapeHtml(home.source)})` : ''))
      .addTo(state.layers.station);
    const farthest = Math.max(10, ...rows.map((r) => (isNumber(r.distance) ? r.distance : 0)));
    const step = niceStep(farthest / 3);
    for (let km = step; km <= farthest + step; km += step) {
      L.circle([home.lat, home.lon], { radius: km * 1000, color: '#555', weight: 1, fill: false, dashArray: '4 4', interactive: false })
        .addTo(state.layers.rings);
    }
  }
  drawRange(home);
  if (!state.fitted) {
    const points = rows.map((r) => [r.lat, r.lon]);
    if (home) points.push([home.lat, home.lon]);
    if (points.length > 0) {
      state.map.fitBounds(L.latLngBounds(points).pad(0.15), { maxZoom: 13 });
      state.fitted = true;
    }
  }
}

function niceStep(km) {
  for (const step of [1, 2, 5, 10, 20, 25, 50, 100]) if (km <= step) return step;
  return 200;
}

// A period's outline (history.range_24h or .range_7d): in each sector the
// farthest of the classes (class_a, class_b, base_station), and who set it.
function rangeSectors(range) {
  const farthest = [];
  for (const sectors of Object.values(range)) {
    sectors.forEach((entry, i) => {
      if (!isNumber(entry.nm) || entry.nm <= 0) return;
      if (farthest[i] && farthest[i].nm >= entry.nm) return;
      farthest[i] = { from: entry.from, to: entry.to, nm: entry.nm, mmsi: entry.mmsi };
    });
  }
  return farthest.filter((sector) => sector !== undefined);
}

// The reports the station left out of the outlines for disagreeing with the
// same vessel's other reports.
function showSetAside() {
  const note = document.getElementById('range-set-aside');
  const history = state.history;
  if (!note) return;
  if (!history || history.range_set_aside_7d.count === 0) {
    note.textContent = '';
    return;
  }
  let text = `Range outline: ${history.range_set_aside_24h.count} reports set aside in the last 24 hours, ` +
    `${history.range_set_aside_7d.count} in 7 days (they disagreed with the same station's other reports)`;
  if (isNumber(history.range_set_aside_7d.last_mmsi)) {
    text += `; the last from MMSI ${history.range_set_aside_7d.last_mmsi} at ` +
      `${(history.range_set_aside_7d.last_nm * KM_PER_NM).toFixed(1)} km`;
  }
  note.textContent = text + '.';
}

function drawRange(home) {
  showSetAside();
  state.layers.day.clearLayers();
  state.layers.week.clearLayers();
  const history = state.history;
  if (!home || !history) return;
  const outlines = [
    ['week', 'Last 7 days', history.range_7d, { color: '#8e44ad', weight: 1, fillOpacity: 0.08 }],
    ['day', 'Last 24 hours', history.range_24h, { color: '#d35400', weight: 2, fillOpacity: 0.15 }],
  ];
  for (const [layer, title, range, style] of outlines) {
    for (const sector of rangeSectors(range)) {
      const km = sector.nm * KM_PER_NM;
      const points = [[home.lat, home.lon]];
      const width = sector.to - sector.from;
      for (let b = sector.from; b <= sector.to + 0.001; b += width / 4) points.push(destinationPoint(home, b, km));
      L.polygon(points, style)
        .bindPopup(`${title}, ${sector.from}°–${sector.to}°: ${km.toFixed(1)} km, set by MMSI ${sector.mmsi}`)
        .addTo(state.layers[layer]);
    }
  }
}

// ---- the plots ------------------------------------------------------------

// One column of a series (history.minutes, .hours or .days) and the start
// of each of its periods.
function series(block, column) {
  const values = column(block);
  return { times: values.map((_, i) => block.start + i * block.step), values };
}

function labelsOf(times, withDay) {
  return times.map((t) => {
    if (!isNumber(t)) return '';
    const d = new Date(t * 1000);
    return withDay ? d.toLocaleDateString([], { weekday: 'short' }) + ' ' + clock(t) : clock(t);
  });
}

// Chart.js 3 and later (Debian 12 and on) and Chart.js 2 (Debian 11) take
// the legend and the axes in different shapes; version 3 brought register().
function chartOptions(stacked, legend) {
  const options = { animation: false, responsive: true, maintainAspectRatio: false, elements: { point: { radius: 0 } } };
  if (typeof Chart.register === 'function') {
    options.plugins = { legend: { display: legend } };
    options.scales = { x: { stacked, ticks: { maxTicksLimit: 8 } }, y: { stacked, beginAtZero: true } };
  } else {
    options.legend = { display: legend };
    options.scales = {
      xAxes: [{ stacked, ticks: { maxTicksLimit: 8 } }],
      yAxes: [{ stacked, ticks: { beginAtZero: true } }],
    };
  }
  return options;
}

function plot(id, type, labels, datasets, stacked) {
  if (typeof Chart === 'undefined') return;
  const config = { type, data: { labels, datasets }, options: chartOptions(!!stacked, datasets.length > 1) };
  const existing = state.charts[id];
  if (existing) {
    existing.data = config.data;
    existing.update();
  } else {
    state.charts[id] = new Chart(document.getElementById(id), config);
  }
}

const COLOURS = ['#0b62d6', '#d35400', '#1a7f37', '#8e44ad', '#c62828', '#6b7280', '#b26a00'];

function drawPlots() {
  const history = state.history;
  const empty = document.getElementById('plots-empty');
  const box = document.getElementById('plots');
  if (!history) {
    empty.hidden = false;
    box.hidden = true;
    return;
  }
  empty.hidden = true;
  box.hidden = false;
  if (typeof Chart === 'undefined') {
    empty.hidden = false;
    empty.textContent = 'No plots: the chart library chart.js/chart.min.js is missing from /usr/share/javascript '
      + '(install the package libjs-chart.js).';
    return;
  }
  const sentences = series(history.minutes, (block) => block.sentences);
  plot('plot-minutes', 'line', labelsOf(sentences.times, false),
    [{ label: 'sentences', data: sentences.values, borderColor: COLOURS[0], borderWidth: 1 }]);

  const vessels = series(history.hours, (block) => block.vessels);
  plot('plot-vessels', 'bar', labelsOf(vessels.times, true),
    [{ label: 'vessels', data: vessels.values, backgroundColor: COLOURS[2] }]);

  // Totals over the longest series.
  const total = (column) => column(history.days).reduce((a, v) => a + (isNumber(v) ? v : 0), 0);
  const types = [
    ['type 1', (block) => block.messages_type_1], ['type 2', (block) => block.messages_type_2],
    ['type 3', (block) => block.messages_type_3], ['type 4', (block) => block.messages_type_4],
    ['type 5', (block) => block.messages_type_5], ['other', (block) => block.messages_other],
  ];
  plot('plot-types', 'bar', types.map(([label]) => label),
    [{ label: 'messages', data: types.map(([, column]) => total(column)), backgroundColor: COLOURS[0] }]);

  const reasons = [
    ['checksum', (block) => block.dropped_checksum], ['framing', (block) => block.dropped_framing],
    ['fragment', (block) => block.dropped_fragment],
  ];
  const dropped = reasons.map(([label, column], i) => ({ label, s: series(history.hours, column), colour: COLOURS[i + 3] }));
  plot('plot-dropped', 'bar', labelsOf(dropped[0].s.times, true),
    dropped.map((d) => ({ label: d.label, data: d.s.values, backgroundColor: d.colour })), true);

  const results = [
    ['ok', (block) => block.uploads_ok, COLOURS[2]], ['rejected', (block) => block.uploads_rejected, COLOURS[6]],
    ['failed', (block) => block.uploads_failed, COLOURS[4]],
  ];
  const uploads = results.map(([label, column, colour]) => ({ label, s: series(history.hours, column), colour }));
  plot('plot-uploads', 'bar', labelsOf(uploads[0].s.times, true),
    uploads.map((u) => ({ label: u.label, data: u.s.values, backgroundColor: u.colour })), true);
}

// ---- refreshing -----------------------------------------------------------

async function fetchJson(url) {
  // Kept, and asked again each time: the station answers 304 while it is current.
  const response = await fetch(url, { cache: 'no-cache' });
  if (!response.ok) return null;
  return response.json();
}

async function refresh() {
  try {
    const status = await fetchJson('status.json');
    if (status) {
      state.status = status;
      state.lastAnswer = Date.now();
    }
  } catch (error) {
    // The last document stays, and grows stale.
  }
  try {
    if (!state.historyAt || Date.now() - state.historyAt >= HISTORY_REFRESH_MS) {
      state.history = await fetchJson('history.json');
      state.historyAt = Date.now();
    }
  } catch (error) {
    // No history this time; the last one stays.
  }
  const status = state.status;
  if (status) {
    document.getElementById('updated').textContent =
      `Station time ${new Date(status.written * 1000).toLocaleString()}` +
      (isNumber(status.vessels_today) ? ` · ${status.vessels_today} vessels today` : '') +
      (status.version !== null ? ` · version ${status.version}` : '');
  }
  drawVerdict();
  drawTable();
  drawMap();
  drawPlots();
  document.body.dataset.refreshed = String((Number(document.body.dataset.refreshed) || 0) + 1);
}

async function start() {
  for (const th of document.querySelectorAll('#vessel-table th')) {
    th.addEventListener('click', () => {
      if (state.sortKey === th.dataset.key) {
        state.sortAscending = !state.sortAscending;
      } else {
        state.sortKey = th.dataset.key;
        state.sortAscending = true;
      }
      drawTable();
    });
  }
  document.getElementById('filter').addEventListener('input', (event) => {
    state.filter = event.target.value;
    drawTable();
  });
  let settings = { tiles: '' };
  try {
    settings = (await fetchJson('page.json')) || settings;
  } catch (error) {
    // The defaults do.
  }
  setupMap(settings);
  await refresh();
  setInterval(refresh, REFRESH_MS);
}

start();
